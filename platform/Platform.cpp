/*
 * Carries out requests to the system: opening URLs, starting programs, running tools and handling
 * files. Opening and starting first look into a static slot; a function set there answers alone,
 * and the failure notice is then dropped unused. Otherwise the request goes on to the watched
 * start or the system's handler. Running a tool, by contrast, blocks the caller until the tool
 * ends or its time is up.
 */
#include "Platform.h"

#include "CheckedFile.h"

#include <QDir>
#include <QFile>

#include <QProcess>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace Platform {

namespace {

// Returned by reference, so that the setter and openUrl work on the same slot. An empty function
// means nothing is injected.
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

} // namespace

bool openUrl(const QUrl &url, FailureNotice onFailure)
{
    if (!url.isValid() || url.isEmpty())
        return false;
    if (injectedOpener())
        return injectedOpener()(url);
    return openWithSystemHandler(url, std::move(onFailure));
}

bool startProgram(const QString &program, const QStringList &arguments, FailureNotice onFailure)
{
    if (program.isEmpty())
        return false;
    if (injectedStarter())
        return injectedStarter()(program, arguments);
    return startWatched(program, arguments, std::move(onFailure));
}

ToolResult runTool(const QString &program, const QStringList &arguments, int timeoutMs)
{
    ToolResult result;
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program, arguments, QIODevice::ReadOnly);
    // The limit counts for the start and the run separately: with 5000 ms a call can block for
    // about 11 seconds, 5 to start, 5 to run and 1 after the kill.
    if (!process.waitForStarted(timeoutMs))
        return result;
    // A tool that hangs must not keep the window from ever appearing.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(1000);
        return result;
    }
    // A tool that crashed leaves finished false though its output is filled in, so callers check
    // finished before exitCode.
    result.finished = process.exitStatus() == QProcess::NormalExit;
    result.exitCode = process.exitCode();
    result.output = process.readAllStandardOutput();
    return result;
}

bool writeFreshFile(const QString &path, const QByteArray &data)
{
    return FileIO::writeFreshFile(QFile::encodeName(path), data, nullptr);
}

void removeFile(const QString &path)
{
    ::unlink(path.toUtf8().constData());
}

QString SharedTempFolder()
{
    const QString folder = qEnvironmentVariable("MAILFERRY_TMP_DIR");
    // A relative folder would depend on the working directory, so it counts as unset.
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder))
        return QStringLiteral("/var/tmp");
    return QDir::cleanPath(folder);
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
