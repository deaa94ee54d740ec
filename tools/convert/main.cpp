// mailferry-convert: converts an Apple Mail folder into an RGE archive
// without a window, with the same worker and the same rules as the application.

#include "ConsoleProgress.h"
#include "JobState.h"
#include "MessageSavingThread.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

enum ExitCode { Converted = 0, SomeMessagesMissing = 1, Failed = 2, Interrupted = 130 };

const char Usage[] = R"(Usage: mailferry-convert MAILFOLDER ARCHIVE

Converts the Apple Mail store below MAILFOLDER (usually ~/Library/Mail) into
the RGE archive ARCHIVE.rge, which Outlook 2011 for Mac imports. An existing
archive of that name is replaced. Every mailbox becomes one mbox file inside
the archive, in a folder tree that mirrors the mailboxes.

On a terminal a progress bar shows how far the conversion is; otherwise one
line is printed per stage. Ctrl-C stops after the message in hand: the archive
then holds every message converted so far, each one complete.

Exit status:
  0    every message was converted
  1    some messages could not be read or miss a part; they are listed on stderr
  2    bad arguments, a mail folder that does not exist, or an archive that
       could not be written
  130  stopped with Ctrl-C
)";

int signalPipe[2] = { -1, -1 };

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}

void printTo(std::FILE *out, const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), out);
}

// Ctrl-C does what Stop does in the window: the worker finishes the message
// in hand and leaves the loop before the next one.
void requestAbort()
{
    ConversionRunning = false;
    StopRequested = true;
    AbortRequested = true;
}

void installInterruptHandler(QObject *parent)
{
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, parent);
    QObject::connect(notifier, &QSocketNotifier::activated, parent, [] {
        char drain[16];
        while (::read(signalPipe[0], drain, sizeof drain) > 0) { }
        if (!AbortRequested)
            printTo(stderr, QStringLiteral("\nStopping after the message in hand...\n"));
        requestAbort();
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

int report(const ConversionReport &result)
{
    if (!result.refusal.isEmpty()) {
        printTo(stderr, QStringLiteral("mailferry-convert: %1\n").arg(result.refusal));
        return Failed;
    }
    if (!result.writeError.isEmpty()) {
        printTo(stderr, QStringLiteral("mailferry-convert: the archive could not be written: %1\n"
                                       "%2 of %3 messages were written before it stopped.\n")
                            .arg(result.writeError)
                            .arg(result.written)
                            .arg(result.total));
        return Failed;
    }
    if (result.aborted) {
        printTo(stdout, QStringLiteral("Stopped: %1 holds the %2 messages converted so far, each complete.\n")
                            .arg(result.packagePath)
                            .arg(result.written));
        return Interrupted;
    }
    printTo(stdout, QStringLiteral("Wrote %1 of %2 messages to %3\n")
                        .arg(result.written)
                        .arg(result.total)
                        .arg(result.packagePath));
    if (result.feedMessages)
        printTo(stdout, QStringLiteral("Passed over %1 messages of Apple's news feed.\n").arg(result.feedMessages));
    if (!result.skippedMessages.isEmpty()) {
        printTo(stderr, QStringLiteral("%1 message files could not be read and were skipped:\n")
                            .arg(result.skippedMessages.size()));
        for (const QString &line : result.skippedMessages)
            printTo(stderr, QStringLiteral("  %1\n").arg(line));
    }
    if (!result.incompleteMessages.isEmpty()) {
        printTo(stderr, QStringLiteral("%1 messages were written without an attachment that could not be found or read:\n")
                            .arg(result.incompleteMessages.size()));
        for (const QString &line : result.incompleteMessages)
            printTo(stderr, QStringLiteral("  %1\n").arg(line));
    }
    return result.complete() ? Converted : SomeMessagesMissing;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    if (arguments.contains(QStringLiteral("--help")) || arguments.contains(QStringLiteral("-h"))) {
        printTo(stdout, QString::fromLatin1(Usage));
        return Converted;
    }
    if (arguments.size() != 2 || arguments[0].isEmpty() || arguments[1].isEmpty()) {
        printTo(stderr, QStringLiteral("mailferry-convert: expected a mail folder and an archive name\n\n%1")
                            .arg(QString::fromLatin1(Usage)));
        return Failed;
    }

    MailFolderPath = QDir::cleanPath(QDir::current().absoluteFilePath(arguments[0]));
    ArchivePath = QDir::cleanPath(QDir::current().absoluteFilePath(arguments[1]));
    const QString refusal = CheckMailFolder(MailFolderPath);
    if (!refusal.isEmpty()) {
        printTo(stderr, QStringLiteral("mailferry-convert: %1\n").arg(refusal));
        return Failed;
    }

    QMessageSavingThread worker;
    ConsoleProgress progress(stdout, ::isatty(STDOUT_FILENO), &app);
    QObject::connect(&worker, &QMessageSavingThread::Setting, &progress, &ConsoleProgress::setTotal,
                     Qt::DirectConnection);
    QObject::connect(&worker, &QMessageSavingThread::CurrentValue, &progress, &ConsoleProgress::advance,
                     Qt::DirectConnection);
    QObject::connect(&worker, &QThread::finished, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    installInterruptHandler(&app);

    progress.started(MailFolderPath, QString::fromUtf8(QFile::encodeName(ArchivePath)).endsWith(QLatin1String(".rge"))
                                         ? ArchivePath
                                         : ArchivePath + QStringLiteral(".rge"));
    worker.StartConversion();
    app.exec();
    worker.wait();
    progress.finished();
    return report(worker.LastReport());
}
