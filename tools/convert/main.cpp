// mailferry-convert: converts an Apple Mail folder into an RGE archive
// without a window, with the same worker and the same rules as the application.

#include "Arguments.h"
#include "ConsoleProgress.h"
#include "FileError.h"
#include "JobState.h"
#include "MailWriter.h"
#include "MessageSavingThread.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

enum ExitCode { Converted = 0, SomeMessagesMissing = 1, Failed = 2, Interrupted = 130 };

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

// Progress and reports to a pipe whose reader went away (| head -1) are
// dropped; the run goes on and ends with its own status.
void ignoreClosedPipes()
{
    struct sigaction action = {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGPIPE, &action, nullptr);
}

void printList(const QStringList &lines, const QString &heading)
{
    if (lines.isEmpty())
        return;
    printTo(stderr, heading.arg(lines.size()));
    for (const QString &line : lines)
        printTo(stderr, QStringLiteral("  %1\n").arg(line));
}

int report(const ConversionReport &result)
{
    if (!result.refusal.isEmpty()) {
        printTo(stderr, QStringLiteral("mailferry-convert: %1\n").arg(result.refusal));
        return Failed;
    }
    if (!result.listFileError.isEmpty()) {
        printTo(stderr,
            QStringLiteral("mailferry-convert: a list file of the conversion could not be written or read "
                           "back: %1\n%2 of %3 messages were handled before it stopped; the %4 was not "
                           "written.\n")
                .arg(result.listFileError)
                .arg(result.handled)
                .arg(result.total)
                .arg(OutputKindName(result.format)));
        return Failed;
    }
    if (!result.writeError.isEmpty()) {
        printTo(stderr,
            QStringLiteral("mailferry-convert: the %1 could not be written: %2\n"
                           "%3 of %4 messages were written before it stopped.\n")
                .arg(OutputKindName(result.format), result.writeError)
                .arg(result.written)
                .arg(result.total));
        return Failed;
    }
    if (result.aborted)
        printTo(stdout,
            QStringLiteral("Stopped: %1 holds the %2 messages converted so far, each complete.\n")
                .arg(result.packagePath)
                .arg(result.written));
    if (result.aborted && !result.keptEarlier.isEmpty())
        printTo(stdout,
            QStringLiteral("The earlier %1 %2 was kept as it was.\n")
                .arg(OutputKindName(result.format), result.keptEarlier));
    if (!result.aborted)
        printTo(stdout,
            QStringLiteral("Wrote %1 of %2 messages to %3\n")
                .arg(result.written)
                .arg(result.total)
                .arg(result.packagePath));
    if (result.feedMessages)
        printTo(stdout,
            QStringLiteral("Passed over %1 messages of Apple's news feed.\n").arg(result.feedMessages));
    printList(result.skippedMessages,
        QStringLiteral("%1 message files or folders could not be read and were skipped:\n"));
    printList(result.incompleteMessages,
        QStringLiteral("%1 messages were written without an attachment that could not be found or read:\n"));
    if (!result.oldCopyLeft.isEmpty())
        printTo(stderr, QStringLiteral("mailferry-convert: %1\n").arg(result.oldCopyLeft));
    printList(result.renamedMailboxes,
        QStringLiteral("%1 mailboxes were written under a changed name, as their folder names cannot be "
                       "used inside the %2 or are another mailbox's name there:\n")
            .arg(QStringLiteral("%1"), OutputKindName(result.format)));
    if (result.aborted)
        return Interrupted;
    return result.complete() ? Converted : SomeMessagesMissing;
}

} // namespace

int main(int argc, char *argv[])
{
    ignoreClosedPipes();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("mailferry-convert"));
    QCoreApplication::setApplicationVersion(QStringLiteral(MAILFERRY_VERSION));
    const Arguments arguments = ParseArguments(argc, argv);
    switch (arguments.outcome) {
    case Arguments::ShowHelp:
        printTo(stdout, arguments.helpText);
        return Converted;
    case Arguments::ShowVersion:
        printTo(stdout, QStringLiteral("mailferry-convert %1\n").arg(QCoreApplication::applicationVersion()));
        return Converted;
    case Arguments::Bad:
        printTo(
            stderr, QStringLiteral("mailferry-convert: %1\n\n%2").arg(arguments.error, arguments.helpText));
        return Failed;
    case Arguments::Convert:
        break;
    }

    // Refused before anything starts: nothing is touched.
    const QString refusal = CheckConversion(arguments.mailFolder, arguments.archive, arguments.format);
    if (!refusal.isEmpty()) {
        printTo(stderr, QStringLiteral("mailferry-convert: %1\n").arg(refusal));
        return Failed;
    }

    QMessageSavingThread worker;
    ConsoleProgress progress(stdout, ::isatty(STDOUT_FILENO), &app);
    QObject::connect(
        &worker, &QMessageSavingThread::Setting, &progress, &ConsoleProgress::setTotal, Qt::DirectConnection);
    QObject::connect(&worker, &QMessageSavingThread::CurrentValue, &progress, &ConsoleProgress::advance,
        Qt::DirectConnection);
    QObject::connect(&worker, &QThread::finished, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    installInterruptHandler(&app);

    progress.started(FileIO::displayPath(arguments.mailFolder),
        FileIO::displayPath(OutputPathFor(arguments.archive, arguments.format)));
    worker.StartConversion(arguments.mailFolder, arguments.archive, arguments.format);
    app.exec();
    worker.wait();
    progress.finished();
    return report(worker.LastReport());
}
