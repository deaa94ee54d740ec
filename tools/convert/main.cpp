// mailferry-convert: converts an Apple Mail folder into an RGE archive
// without a window, with the same worker and the same rules as the application.

#include "Arguments.h"
#include "ConsoleProgress.h"
#include "FileError.h"
#include "ImapPassword.h"
#include "output/MailWriter.h"
#include "output/OutputFormats.h"
#include "output/imap/ImapWriter.h"
#include "run/JobState.h"
#include "run/MessageLog.h"
#include "run/MessageSavingThread.h"
#include "run/RunLog.h"
#include "run/StoreOverview.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Scripts can tell the endings apart: 1 means the run finished but the report is not complete, 2
// covers bad arguments, refusals and failed runs, and 130 follows the shell convention of 128 plus
// the signal number (SIGINT is 2).
enum ExitCode { Converted = 0, SomeMessagesMissing = 1, Failed = 2, Interrupted = 130 };

// Shared by the signal handler, which gets no pointer to anything: it writes to [1] and the
// notifier in the event loop reads from [0]. Both stay -1 until installInterruptHandler makes the
// pipe.
int signalPipe[2] = { -1, -1 };

// A handler may only make async-signal-safe calls, so printing and setting the flags are left to
// the event loop and this only wakes it with write(). The pipe does not block: when it is full the
// byte is dropped, which loses nothing, as the bytes already waiting wake the notifier too.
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
    // main gives ImapWriter the address of this flag, so an upload sees the same request as the
    // worker. The notifier also reads it to tell a first Ctrl-C from a repeated one.
    AbortRequested = true;
}

void installInterruptHandler(QObject *parent)
{
    // The pipe and its notifier come before the sigaction calls, so onSignal never runs with a
    // descriptor of -1. Without a pipe the signals keep their default action and end the process.
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    // The notifier works only while app.exec() runs. A signal that comes earlier leaves its byte
    // in the pipe and is acted on as soon as the loop starts.
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, parent);
    QObject::connect(notifier, &QSocketNotifier::activated, parent, [] {
        char drain[16];
        // The notifier fires for as long as anything is left to read, so the pipe is emptied in
        // full. O_NONBLOCK ends this loop: read() returns -1 on an empty pipe instead of waiting.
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
    // With the signal ignored, a write to a closed pipe fails with EPIPE instead of ending the
    // process, and printTo does not look at the result.
    struct sigaction action = {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGPIPE, &action, nullptr);
}

// Patterns that match no mailbox: named on stderr; false when there were any.
bool refuseUnmatched(const QList<QByteArray> &unmatched, const MailboxChoice &choice)
{
    // Every unmatched pattern is named before the caller gives up, so several typing errors show
    // in one go. A pattern given to both options is reported under --mailbox.
    for (const QByteArray &pattern : unmatched)
        printTo(stderr,
            QStringLiteral("mailferry-convert: %1 \"%2\" matches no mailbox; \"mailferry-convert --list "
                           "MAILFOLDER\" shows their names\n")
                .arg(
                    choice.only.contains(pattern) ? QStringLiteral("--mailbox") : QStringLiteral("--exclude"),
                    FileIO::displayPath(pattern)));
    return unmatched.isEmpty();
}

// "1 message", "2 messages".
QString counted(qsizetype count, const char *one, const char *many)
{
    // Only a count of exactly 1 takes the singular, so messages(0) gives "0 messages". The chosen
    // text must hold %1 for the number.
    return QString::fromLatin1(count == 1 ? one : many).arg(count);
}

QString messages(qsizetype count)
{
    return counted(count, "%1 message", "%1 messages");
}

// Both headings are patterns with %1 for the number of lines, and an empty list prints nothing,
// not even its heading. Callers can therefore pass every list of the report without testing it
// first.
void printList(std::FILE *out, const QStringList &lines, const QString &one, const QString &many)
{
    if (lines.isEmpty())
        return;
    printTo(out, (lines.size() == 1 ? one : many).arg(lines.size()));
    for (const QString &line : lines)
        printTo(out, QStringLiteral("  %1\n").arg(line));
}

// The copies not written, each with the copy that was, from the message log.
void printDuplicates(const ConversionReport &result)
{
    if (!result.duplicates || !result.messages)
        return;
    printTo(stdout,
        QStringLiteral("Skipped %1 (the same Message-ID and bytes as a copy that was written):\n")
            .arg(counted(result.duplicates, "%1 copy of a message", "%1 copies of messages")));
    // Each log line is one JSON object. A line that does not parse becomes an empty object, whose
    // status is an empty string, so it is passed over like a message with another status.
    result.messages->forEach([](const QByteArray &line) {
        const QJsonObject entry = QJsonDocument::fromJson(line).object();
        if (entry.value(QLatin1String("status")).toString() == QLatin1String("duplicate"))
            printTo(stdout,
                QStringLiteral("  %1: a copy of %2\n")
                    .arg(entry.value(QLatin1String("source")).toString(),
                        entry.value(QLatin1String("duplicateOf")).toString()));
    });
}

// Writes the report the user asked for; false (said on stderr) when it cannot be.
bool saveReport(const ConversionReport &result, const QByteArray &path)
{
    // Having nothing to save counts as success, as main turns false into the exit status Failed.
    if (path.isEmpty() || !result.messages)
        return true;
    FileError error;
    if (result.messages->saveTo(path, ReportSummary(result), &error))
        return true;
    printTo(
        stderr, QStringLiteral("mailferry-convert: the report could not be written: %1\n").arg(error.text()));
    return false;
}

// The upload's own account of its end: nothing is removed or kept aside on a
// server, and a run started again sends only what is missing.
int reportUpload(const ConversionReport &result)
{
    // Returns Failed when the upload broke off, or -1 when report() is to go on with the lists and
    // choose the status itself. -1 is none of the exit codes, so the two cannot be confused.
    for (const QString &notice : result.notices)
        printTo(stderr, QStringLiteral("The server says: %1\n").arg(notice));
    const QString again = QStringLiteral(
        "The messages the server confirmed stay there; the same command uploads only the rest.\n");
    // Either error ends the account here. When both are set, the write error is the one shown.
    if (!result.listFileError.isEmpty() || !result.writeError.isEmpty()) {
        printTo(stderr,
            QStringLiteral("mailferry-convert: the upload to %1 ended: %2\n")
                .arg(result.outputPath,
                    result.writeError.isEmpty() ? result.listFileError : result.writeError));
        // With a total of 0 there is no count worth giving. The sentence about confirmed messages
        // is added only when at least one was written: 40 of 100 gets it, 0 of 100 does not.
        if (result.total)
            printTo(stderr,
                QStringLiteral("%1 of %2 messages had been uploaded.\n%3")
                    .arg(result.written)
                    .arg(result.total)
                    .arg(result.written ? again : QString()));
        return Failed;
    }
    printTo(stdout,
        QStringLiteral("%1 %2 of %3 messages to %4\n")
            .arg(result.aborted ? QStringLiteral("Stopped: uploaded") : QStringLiteral("Uploaded"))
            .arg(result.written)
            .arg(result.total)
            .arg(result.outputPath));
    if (result.aborted)
        printTo(stdout, again);
    return -1; // the lists that follow are the same as for a conversion
}

// Prints the outcome and turns it into the exit status. The cases go from worst to best and the
// first failure returns, so the lists further down appear only for a run that finished or was
// stopped. Results go to stdout, and warnings and problems to stderr, so they can be redirected
// apart.
int report(const ConversionReport &result, bool upload)
{
    if (!result.refusal.isEmpty()) {
        printTo(stderr, QStringLiteral("mailferry-convert: %1\n").arg(result.refusal));
        return Failed;
    }
    for (const QString &warning : result.warnings)
        printTo(stderr, QStringLiteral("mailferry-convert: warning: %1\n").arg(warning));
    // reportUpload returns Failed for both kinds of error, so the two error branches below are
    // reached with an error only by a conversion.
    if (upload) {
        const int ended = reportUpload(result);
        if (ended >= 0)
            return ended;
    }
    const QString kind = upload ? QStringLiteral("mail account") : OutputKindName(result.format);
    if (!result.listFileError.isEmpty()) {
        printTo(stderr,
            QStringLiteral("mailferry-convert: a list file of the conversion could not be written or read "
                           "back: %1\n%2 of %3 had been handled when it stopped; the %4 was not written.\n")
                .arg(result.listFileError)
                .arg(result.handled)
                .arg(messages(result.total), kind));
        return Failed;
    }
    if (!result.writeError.isEmpty()) {
        // The path that failed is in the new output's hidden folder, which is gone now.
        const QString kept = result.earlierOutput
            ? QStringLiteral("The earlier %1 %2 is unchanged; the unfinished new one was removed.\n")
                  .arg(kind, result.outputPath)
            : QStringLiteral("The unfinished %1 was removed; nothing was put at %2.\n")
                  .arg(kind, result.outputPath);
        printTo(stderr,
            QStringLiteral("mailferry-convert: the %1 could not be written: %2\n%3"
                           "%4 of %5 had been written when it stopped.\n")
                .arg(kind, result.writeError, kept)
                .arg(result.written)
                .arg(messages(result.total)));
        return Failed;
    }
    // A stopped conversion still leaves a usable output, so its text differs from that of a failed
    // one. Uploads are left out here and at "Wrote", as reportUpload has already printed their
    // line.
    if (result.aborted && !upload)
        printTo(stdout,
            QStringLiteral("Stopped: %1 holds the %2 converted so far, each complete.\n")
                .arg(result.outputPath, messages(result.written)));
    if (result.aborted && !result.keptEarlier.isEmpty())
        printTo(
            stdout, QStringLiteral("The earlier %1 %2 was kept as it was.\n").arg(kind, result.keptEarlier));
    if (!result.aborted && !upload)
        printTo(stdout,
            QStringLiteral("Wrote %1 of %2 to %3\n")
                .arg(result.written)
                .arg(messages(result.total), result.outputPath));
    if (result.notChosen)
        printTo(stdout,
            QStringLiteral("Left out %1 in mailboxes that were not chosen.\n")
                .arg(messages(result.notChosen)));
    if (result.feedMessages)
        printTo(stdout,
            QStringLiteral("Passed over %1 of Apple's news feed.\n").arg(messages(result.feedMessages)));
    printList(stdout, result.passedOver,
        QStringLiteral("Passed over %1 partial message file whose whole message is beside it:\n"),
        QStringLiteral("Passed over %1 partial message files whose whole messages are beside them:\n"));
    printList(stderr, result.skippedMessages,
        QStringLiteral("%1 message file or folder could not be read and was skipped:\n"),
        QStringLiteral("%1 message files or folders could not be read and were skipped:\n"));
    printList(stderr, result.emptyMessages,
        QStringLiteral("%1 message file holds no message and was not written:\n"),
        QStringLiteral("%1 message files hold no message and were not written:\n"));
    printList(stderr, result.incompleteMessages,
        QStringLiteral("%1 message was written without an attachment that could not be found or read:\n"),
        QStringLiteral("%1 messages were written without an attachment that could not be found or read:\n"));
    if (!result.oldCopyLeft.isEmpty())
        printTo(stderr, QStringLiteral("mailferry-convert: %1\n").arg(result.oldCopyLeft));
    // The pattern needs two fillings: the kind now, the count later in printList. A plain
    // arg(kind) would fill %1, the lowest place, so "%1" is first replaced by itself. "%1 mailbox
    // ... inside the %2" becomes "%1 mailbox ... inside the mail account", and printList then puts
    // in the 1.
    printList(stderr, result.renamedMailboxes,
        QStringLiteral("%1 mailbox was written under a changed name, as its folder name cannot be used "
                       "inside the %2 or is another mailbox's name there:\n")
            .arg(QStringLiteral("%1"), kind),
        QStringLiteral("%1 mailboxes were written under a changed name, as their folder names cannot be "
                       "used inside the %2 or are another mailbox's name there:\n")
            .arg(QStringLiteral("%1"), kind));
    printDuplicates(result);
    // A stop outranks missing messages: a stopped run returns 130 even if some messages were also
    // skipped.
    if (result.aborted)
        return Interrupted;
    return result.complete() ? Converted : SomeMessagesMissing;
}

// --list: the overview of the store, as text or JSON, on stdout.
int list(const Arguments &arguments)
{
    // The patterns are checked before anything is printed, so a mistyped one leaves stdout empty
    // instead of giving a list that looks valid.
    StoreOverview overview = ReadStoreOverview(
        arguments.mailFolder, { arguments.format, arguments.keepStorePaths, {} }, arguments.accountsFile);
    if (!refuseUnmatched(ApplyChoice(overview, arguments.choice), arguments.choice))
        return Failed;
    // The JSON goes out as the bytes OverviewJson made. printTo would convert it to the locale's
    // encoding, which suits only the text form.
    if (arguments.json)
        std::fputs(OverviewJson(overview).constData(), stdout);
    else
        printTo(stdout, OverviewText(overview));
    return Converted;
}

} // namespace

// Checks everything that can be checked first, then lets the worker thread convert while this
// thread runs the event loop for signals. The worker's end stops the loop, and only then is the
// report read, printed and saved.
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
    case Arguments::List:
    case Arguments::Convert:
        break;
    }

    // Refused before anything starts: nothing is touched. An upload has no
    // output path; its tree is the Maildir output's.
    const bool upload = arguments.imap && arguments.outcome == Arguments::Convert;
    // This one format is used for the path shown and for the worker, so that an upload is treated
    // as a Maildir tree in both places.
    const OutputFormat format = upload ? OutputFormat::Maildir : arguments.format;
    // A list and an upload write no output path, so only the mail folder is checked for them.
    const QString refusal = arguments.outcome == Arguments::List || upload
        ? CheckMailFolder(arguments.mailFolder)
        : CheckConversion(arguments.mailFolder, arguments.archive, arguments.format);
    if (!refusal.isEmpty()) {
        printTo(stderr, QStringLiteral("mailferry-convert: %1\n").arg(refusal));
        return Failed;
    }
    if (arguments.outcome == Arguments::List)
        return list(arguments);
    if (!arguments.reportPath.isEmpty()) {
        // The folder is what stands before the last slash: "/tmp/run/report.json" has it at 8 and
        // gives "/tmp/run". For "/report.json" the index is 0, and raising it to 1 keeps the "/"
        // itself.
        const QByteArray folder
            = arguments.reportPath.left(qMax<qsizetype>(arguments.reportPath.lastIndexOf('/'), 1));
        // Creating a file in a folder needs both write and search permission. Testing this now
        // avoids a long run that ends without its report; saveReport can still fail later, for
        // instance on a full disk.
        if (::access(folder.constData(), W_OK | X_OK) != 0) {
            printTo(stderr,
                QStringLiteral("mailferry-convert: the report cannot be written: %1\n")
                    .arg(FileError(folder, errno).text()));
            return Failed;
        }
    }
    // The store is read here just to test the patterns, before the worker has written anything.
    // The overview is then dropped, and the worker gets the choice through its options. Without a
    // choice this extra reading is saved.
    if (!arguments.choice.isEverything()) {
        StoreOverview overview = ReadStoreOverview(
            arguments.mailFolder, { arguments.format, arguments.keepStorePaths, {} }, arguments.accountsFile);
        if (!refuseUnmatched(ApplyChoice(overview, arguments.choice), arguments.choice))
            return Failed;
    }

    QMessageSavingThread worker;
    ConsoleProgress progress(stdout, ::isatty(STDOUT_FILENO), &app);
    // Direct connections run the progress methods in the thread that emits the signal, without
    // waiting for the event loop. ConsoleProgress has no overlap with this thread as long as
    // started() is called before StartConversion and finished() after wait().
    QObject::connect(
        &worker, &QMessageSavingThread::Setting, &progress, &ConsoleProgress::setTotal, Qt::DirectConnection);
    QObject::connect(&worker, &QMessageSavingThread::CurrentValue, &progress, &ConsoleProgress::advance,
        Qt::DirectConnection);
    // Queued, so that quit is delivered by the running loop. A worker that finished before
    // app.exec() began would otherwise call quit too early, and the loop would then wait for ever.
    QObject::connect(&worker, &QThread::finished, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    installInterruptHandler(&app);

    ConversionOptions options;
    QByteArray output = arguments.archive;
    if (upload) {
        // Asked for before the run starts, and held only for the connection.
        QString passwordError;
        std::optional<QByteArray> password
            = ImapPassword(arguments.passwordFile, arguments.imap->accountText(), &passwordError);
        if (!password) {
            printTo(stderr, QStringLiteral("mailferry-convert: %1\n").arg(passwordError));
            return Failed;
        }
        // Local to this block, yet needed when the worker makes its writer later: the lambda below
        // captures it by value, so it takes its own copy, password included.
        ImapUploadSettings settings;
        settings.destination = *arguments.imap;
        settings.password = QString::fromUtf8(*password);
        ClearPassword(*password);
        settings.caFile = QFile::decodeName(arguments.caFile);
        settings.journalPath = UploadJournal::pathFor(*arguments.imap, UploadJournal::defaultFolder());
        // Stop (Ctrl-C) also ends a wait for the server at once.
        options.makeWriter = [settings] { return std::make_unique<ImapWriter>(settings, &AbortRequested); };
        // For an upload the destination's text takes the place of the output path, both in the
        // progress display and in StartConversion.
        output = arguments.imap->toString().toUtf8();
    }
    progress.started(
        FileIO::displayPath(arguments.mailFolder), FileIO::displayPath(OutputPathFor(output, format)));
    options.choice = arguments.choice;
    options.keepStorePaths = arguments.keepStorePaths;
    options.skipDuplicates = arguments.skipDuplicates;
    options.accountsFile = arguments.accountsFile;
    // The options must be complete before StartConversion, as the worker runs on its own from
    // there. makeWriter is assigned only for an upload.
    worker.setOptions(options);
    worker.StartConversion(arguments.mailFolder, output, format);
    // Ctrl-C does not end this loop by itself. It sets the flags, the worker leaves its own loop,
    // and its finished signal then brings the quit.
    app.exec();
    // finished is emitted while the thread is still winding down. Waiting for its real end makes
    // it correct to read the report, and later to destroy the worker.
    worker.wait();
    progress.finished();
    const ConversionReport result = worker.LastReport();
    const int status = report(result, upload);
    // Saved after failed and stopped runs too, provided there is a message log.
    const bool reported = saveReport(result, arguments.reportPath);
    // The last lines account for every stored message file.
    if (result.refusal.isEmpty() && result.messages)
        printTo(stderr, ReportSum(result) + QLatin1Char('\n'));
    // A report that was asked for but not saved makes the whole run Failed, even if every message
    // was converted.
    return reported ? status : Failed;
}
