#include "Platform.h"

#include <QDesktopServices>
#include <QProcess>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace Platform {

namespace {

UrlOpener &injectedOpener()
{
    static UrlOpener opener;
    return opener;
}

ProgramStarter &injectedStarter()
{
    static ProgramStarter starter;
    return starter;
}

bool writeFully(int fd, const char *data, qsizetype size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

} // namespace

bool openUrl(const QUrl &url)
{
    if (!url.isValid() || url.isEmpty())
        return false;
    if (injectedOpener())
        return injectedOpener()(url);
    return QDesktopServices::openUrl(url);
}

bool startProgram(const QString &program, const QStringList &arguments)
{
    if (program.isEmpty())
        return false;
    if (injectedStarter())
        return injectedStarter()(program, arguments);
    return QProcess::startDetached(program, arguments);
}

ToolResult runTool(const QString &program, const QStringList &arguments, int timeoutMs)
{
    ToolResult result;
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program, arguments, QIODevice::ReadOnly);
    if (!process.waitForStarted(timeoutMs))
        return result;
    // A tool that hangs must not keep the window from ever appearing.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(1000);
        return result;
    }
    result.finished = process.exitStatus() == QProcess::NormalExit;
    result.exitCode = process.exitCode();
    result.output = process.readAllStandardOutput();
    return result;
}

bool writeFreshFile(const QString &path, const QByteArray &data)
{
    const QByteArray name = path.toUtf8();
    if (::unlink(name.constData()) != 0 && errno != ENOENT)
        return false;
    int fd;
    do {
        fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    const bool written = writeFully(fd, data.constData(), data.size());
    const bool closed = ::close(fd) == 0 || errno == EINTR;
    return written && closed;
}

void removeFile(const QString &path)
{
    ::unlink(path.toUtf8().constData());
}

void setUrlOpenerForTesting(UrlOpener opener)
{
    injectedOpener() = std::move(opener);
}

void setProgramStarterForTesting(ProgramStarter starter)
{
    injectedStarter() = std::move(starter);
}

} // namespace Platform
