#include "ImapPassword.h"

#include "FileError.h"
#include "Printable.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

const char PasswordVariable[] = "MAILFERRY_IMAP_PASSWORD";

namespace {

// Longer than any password; a larger file is not a password file.
constexpr qsizetype MaxPassword = 4096;

std::optional<QByteArray> fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return std::nullopt;
}

// The terminal of the question and its settings before echo went off, for
// the signal handler that puts them back.
int questionTerminal = -1;
termios terminalBefore {};
constexpr int EndingSignals[] = { SIGINT, SIGTERM, SIGHUP, SIGQUIT };

void restoreTerminalAndEnd(int signal)
{
    ::tcsetattr(questionTerminal, TCSAFLUSH, &terminalBefore);
    ::signal(signal, SIG_DFL);
    ::raise(signal); // delivered, with its usual end, once this handler returns
}

// A line read from fd into a buffer that is wiped afterwards, without its
// line end; nothing at end of input with no byte read.
std::optional<QByteArray> readLine(int fd)
{
    char buffer[MaxPassword];
    qsizetype length = 0;
    bool sawAnything = false;
    while (length < MaxPassword) {
        const ssize_t got = ::read(fd, buffer + length, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || buffer[length] == '\n')
            break;
        sawAnything = true;
        ++length;
    }
    if (length > 0 && buffer[length - 1] == '\r')
        --length;
    QByteArray line(buffer, length);
    ::explicit_bzero(buffer, sizeof buffer);
    if (!sawAnything)
        return std::nullopt;
    return line;
}

// Whether nothing but line ends and blanks follow the first line.
bool onlyBlankRest(int fd)
{
    char rest[MaxPassword];
    ssize_t got;
    while ((got = ::read(fd, rest, sizeof rest)) < 0 && errno == EINTR) { }
    const bool blank = std::all_of(rest, rest + std::max<ssize_t>(got, 0),
        [](char c) { return c == '\n' || c == '\r' || c == ' ' || c == '\t'; });
    ::explicit_bzero(rest, sizeof rest);
    return blank;
}

} // namespace

std::optional<QByteArray> ImapPassword(const QByteArray &passwordFile, const QString &account, QString *error)
{
    if (!passwordFile.isEmpty())
        return ReadPasswordFile(passwordFile, error);
    if (std::optional<QByteArray> taken = TakePasswordVariable()) {
        QByteArray password = std::move(*taken);
        if (password.isEmpty())
            return fail(error, QStringLiteral("%1 is set but empty").arg(QLatin1String(PasswordVariable)));
        return password;
    }
    return AskPassword(QStringLiteral("Password for %1: ").arg(PrintableText(account)), error);
}

std::optional<QByteArray> TakePasswordVariable()
{
    const char *value = std::getenv(PasswordVariable);
    if (!value)
        return std::nullopt;
    QByteArray password(value);
    // Every copy the environment holds (a name given twice included) is
    // overwritten where it lies: the block the process started with, which
    // /proc/PID/environ shows, or a copy made since.
    const size_t nameLength = std::strlen(PasswordVariable);
    for (char **entry = environ; *entry; ++entry) {
        if (std::strncmp(*entry, PasswordVariable, nameLength) == 0 && (*entry)[nameLength] == '=') {
            char *bytes = *entry + nameLength + 1;
            ::explicit_bzero(bytes, std::strlen(bytes));
        }
    }
    ::unsetenv(PasswordVariable);
    return password;
}

std::optional<QByteArray> ReadPasswordFile(const QByteArray &path, QString *error)
{
    const QString shown = FileIO::displayPath(path);
    // Not blocking, so that a FIFO in the file's place is refused rather
    // than waited on.
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return fail(error,
            QStringLiteral("--password-file %1: %2")
                .arg(shown, QString::fromLocal8Bit(std::strerror(errno))));
    struct stat info;
    QString refusal;
    if (::fstat(fd, &info) != 0)
        refusal = QString::fromLocal8Bit(std::strerror(errno));
    else if (!S_ISREG(info.st_mode))
        refusal = QStringLiteral("not a regular file");
    else if (info.st_uid != ::geteuid())
        refusal = QStringLiteral("not a file of your own");
    else if ((info.st_mode & 077) != 0)
        refusal = QStringLiteral("others may read or change it; make it private with chmod 600");
    else if (info.st_size > MaxPassword)
        refusal = QStringLiteral("too large for a password file (one line is expected)");
    std::optional<QByteArray> password;
    if (refusal.isEmpty()) {
        password = readLine(fd);
        if (!password || password->isEmpty())
            refusal = QStringLiteral("the first line is empty");
        else if (!onlyBlankRest(fd))
            refusal
                = QStringLiteral("it holds more than one line; the password file holds the password alone");
    }
    ::close(fd);
    if (!refusal.isEmpty()) {
        if (password)
            ClearPassword(*password);
        return fail(error, QStringLiteral("--password-file %1: %2").arg(shown, refusal));
    }
    return password;
}

std::optional<QByteArray> AskPassword(const QString &question, QString *error, const char *terminal)
{
    const int fd = ::open(terminal, O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0 || ::tcgetattr(fd, &terminalBefore) != 0) {
        if (fd >= 0)
            ::close(fd);
        return fail(error,
            QStringLiteral("no terminal to ask for the password on: set %1 or use --password-file")
                .arg(QLatin1String(PasswordVariable)));
    }
    questionTerminal = fd;
    struct sigaction restore = {};
    restore.sa_handler = restoreTerminalAndEnd;
    sigemptyset(&restore.sa_mask);
    struct sigaction before[std::size(EndingSignals)];
    for (size_t i = 0; i < std::size(EndingSignals); ++i)
        ::sigaction(EndingSignals[i], &restore, &before[i]);

    termios quiet = terminalBefore;
    quiet.c_lflag &= ~tcflag_t(ECHO | ECHOE | ECHOK | ECHONL);
    quiet.c_lflag |= ICANON;
    ::tcsetattr(fd, TCSAFLUSH, &quiet);
    const QByteArray prompt = question.toLocal8Bit();
    [[maybe_unused]] const ssize_t shown = ::write(fd, prompt.constData(), size_t(prompt.size()));
    std::optional<QByteArray> password = readLine(fd);
    // The Return the user typed was not echoed either.
    [[maybe_unused]] const ssize_t ended = ::write(fd, "\n", 1);
    ::tcsetattr(fd, TCSAFLUSH, &terminalBefore);

    for (size_t i = 0; i < std::size(EndingSignals); ++i)
        ::sigaction(EndingSignals[i], &before[i], nullptr);
    questionTerminal = -1;
    ::close(fd);
    if (!password || password->isEmpty())
        return fail(error, QStringLiteral("no password was given"));
    return password;
}

void ClearPassword(QByteArray &password)
{
    if (!password.isEmpty())
        ::explicit_bzero(password.data(), size_t(password.size()));
    password.clear();
}
