// The IMAP upload against the tool a user would otherwise pick, and on a
// slow link. See bench/README.md ("The upload against mbsync", "A slow link").
//
//   mailferry-link-bench mbsync CONVERTER STORE [RUNS] [RESULT_FILE]
//     Pairs, taking turns: a whole `mailferry-convert --format imap` of the
//     store over TLS into a private Dovecot, against `mailferry-convert
//     --format maildir` of it followed by `mbsync` pushing that folder over
//     TLS into the same account (each run under a root folder of its own).
//   mailferry-link-bench slow-link RATE CONVERTER STORE [RUNS] [RESULT_FILE]
//     The same upload through a proxy that lets RATE bytes a second up
//     (COMPRESS=DEFLATE offered), against the bytes the same upload sends
//     uncompressed (a server without it, an unthrottled proxy): its time over
//     the time those bytes need at RATE.

#include "BenchProcess.h"
#include "DovecotServer.h"
#include "ThrottlingProxy.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstdio>

namespace {

// The messages in the maildirs below folder, and those of them in mailboxes
// whose names are not ASCII (isync 1.4 cannot create those on a server).
struct Count
{
    int all = 0;
    int notAscii = 0;
    // Holds a name once however many messages it has; convertAndPush turns the entries into
    // exclusion patterns for mbsync.
    QStringList notAsciiMailboxes;
};

// Walks the tree once and classes a file by the folder it lies in. With folder "out",
// "out/Work/2020/cur/x" gives the mailbox "Work/2020/cur", and cutting the last four characters
// leaves the name "Work/2020".
Count messagesIn(const QString &folder)
{
    Count count;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        // Files outside "cur" and "new" are passed over. This matters for the count taken after a
        // push, when the sync state files lie in the mailbox folders too.
        const QFileInfo file(it.next());
        const QString mailbox = QDir(folder).relativeFilePath(file.dir().path());
        if (!mailbox.endsWith(QLatin1String("/cur")) && !mailbox.endsWith(QLatin1String("/new")))
            continue;
        ++count.all;
        const QString name = mailbox.chopped(4);
        // The test covers the whole path, so an ASCII folder below a non-ASCII parent counts as
        // well: "Büro/2020" is not ASCII because of "Büro".
        if (std::any_of(name.cbegin(), name.cend(), [](QChar c) { return c.unicode() > 127; })) {
            ++count.notAscii;
            if (!count.notAsciiMailboxes.contains(name))
                count.notAsciiMailboxes.append(name);
        }
    }
    return count;
}

// The maildirs written to output and pushed with mbsync under root; its
// seconds, -1 on failure.
double convertAndPush(const DovecotServer &server, const QString &converter, const QString &store,
    const QString &work, const QString &root)
{
    // root is part of both names, so a run never converts into the maildir or reuses the
    // configuration of another root. benchMbsync rebuilds the maildir path from the same pattern
    // to count its messages, so the two must change together.
    const QString output = work + QStringLiteral("/maildir-") + root;
    const QString config = work + QStringLiteral("/mbsyncrc-") + root;
    QFile password(work + QStringLiteral("/password"));
    // Written by the first call and reused by later ones with the same work folder. It has to be
    // on disk before mbsync starts, because PassCmd reads it with cat.
    if (!password.exists()
        && (!password.open(QIODevice::WriteOnly)
            || password.write(DovecotServer::password().toUtf8() + '\n') < 0))
        return -1;
    password.close();
    // Every mailbox of the tree, created on the server; the state files beside each maildir.
    const QString text = QStringLiteral(R"(IMAPAccount bench
Host localhost
Port %1
User %2
PassCmd "cat %3"
SSLType IMAPS
CertificateFile %4

IMAPStore far
Account bench
Path %5/

MaildirStore near
Path %6/
Inbox %6/INBOX
SubFolders Verbatim

Channel push
Far :far:
Near :near:
Patterns %7
Create Far
Sync Push
Expunge None
CopyArrivalDate yes
SyncState *
)")
                             .arg(server.tlsPort())
                             .arg(DovecotServer::user(), password.fileName(), server.caFile(), root, output);
    // The conversion has to come first, since the patterns below depend on the mailboxes it
    // writes.
    const Timed converted
        = runTimed({ converter, "--format", "maildir", store, output }, {}, work + "/convert.log");
    if (converted.seconds < 0)
        return -1;
    // INBOX is kept out of the push, and the non-ASCII names follow as quoted exclusions, for
    // example: * !INBOX !"Büro".
    QString patterns = QStringLiteral("* !INBOX");
    for (const QString &name : messagesIn(output).notAsciiMailboxes)
        patterns += QStringLiteral(" !\"%1\"").arg(name);
    // The arg calls above filled %1 to %6 and left %7 open; the patterns go into it here, last, so
    // a percent sign in a mailbox name is not taken for a placeholder.
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly) || file.write(text.arg(patterns).toUtf8()) < 0)
        return -1;
    file.close();
    const Timed pushed = runTimed(
        { QStandardPaths::findExecutable("mbsync"), "-q", "-c", config, "-a" }, {}, work + "/mbsync.log");
    if (pushed.seconds < 0)
        return -1;
    // Just the two processes count. Listing the mailboxes and writing the configuration happen
    // between the timed parts and are left out of the sum.
    return converted.seconds + pushed.seconds;
}

// Writes to out after all pairs have succeeded; a failed pair returns 1 with no result text, since
// medians over part of the runs are not reported.
int benchMbsync(const QString &converter, const QString &store, int runs, QTextStream &out)
{
    if (QStandardPaths::findExecutable("mbsync").isEmpty()) {
        std::fprintf(stderr, "mbsync is not installed (Debian package isync)\n");
        return 1;
    }
    QTemporaryDir work;
    DovecotServer::Options options;
    options.slashSeparator = true;
    DovecotServer server(options);
    if (!server.start()) {
        std::fprintf(stderr, "%s\n", qPrintable(server.errorString()));
        return 1;
    }
    QList<double> ferry, mbsync, ratios;
    int messages = 0, skipped = 0;
    for (int run = 0; run < runs; ++run) {
        const QString suffix = QString::number(run);
        double up = -1, pushed = -1;
        // Even runs upload first and odd runs push first, so neither side always gets the caches
        // the other has warmed. In run 1, turn 0 compares true with false and pushes; turn 1
        // compares false with false and uploads.
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == (run % 2 == 0))
                up = convertUpload(server, server.tlsPort(), converter, store, "Ferry" + suffix).seconds;
            else
                pushed = convertAndPush(server, converter, store, work.path(), "Mbsync" + suffix);
        }
        if (up < 0 || pushed < 0)
            return 1;
        // Counted anew for each pair from the maildir just written; the report shows the numbers
        // of the last one.
        const Count count = messagesIn(work.path() + "/maildir-Mbsync" + suffix);
        messages = count.all;
        skipped = count.notAscii;
        const int uploaded = messagesUnder(server, "Ferry" + suffix);
        const int synced = messagesUnder(server, "Mbsync" + suffix);
        // A time counts only if the mail arrived. With 1000 messages, 40 of them in non-ASCII
        // mailboxes, the server must hold 1000 uploaded and 960 pushed.
        if (uploaded != messages || synced != messages - skipped) {
            std::fprintf(stderr, "the server holds %d uploaded and %d pushed messages of %d\n", uploaded,
                synced, messages);
            return 1;
        }
        ferry.append(up);
        mbsync.append(pushed);
        // Taken per pair, so that a slow spell of the machine weighs on both sides. An upload of
        // 30 s against 75 s gives 0.4. The median of these can differ from the ratio of the two
        // medians.
        ratios.append(up / pushed);
    }
    out << "A whole conversion into IMAP over TLS against Maildir + mbsync, " << messages << " messages ("
        << skipped << " in mailboxes with non-ASCII names, which mbsync leaves out), " << runs << " pairs\n";
    out << QString::asprintf("mailferry-convert --format imap   %8.2f s (median)\n", median(ferry));
    out << QString::asprintf("--format maildir + mbsync         %8.2f s (median)\n", median(mbsync));
    out << QString::asprintf(
        "ratio                             %8.2f x (median of the pairs; aim: at most 0.5)\n",
        median(ratios));
    return 0;
}

int benchSlowLink(qint64 rate, const QString &converter, const QString &store, int runs, QTextStream &out)
{
    DovecotServer::Options compressing;
    compressing.slashSeparator = true;
    // A copy, so the two servers differ in compression alone and the byte counts can be compared.
    DovecotServer::Options plain = compressing;
    plain.compress = false;
    DovecotServer server(compressing), baseline(plain);
    if (!server.start() || !baseline.start()) {
        std::fprintf(stderr, "%s%s\n", qPrintable(server.errorString()), qPrintable(baseline.errorString()));
        return 1;
    }
    QList<double> seconds, ratios, compression;
    qint64 uncompressed = 0, compressed = 0;
    // The root can have the same name on both sides because the uploads go to different servers.
    for (int run = 0; run < runs; ++run) {
        const QString root = "Slow" + QString::number(run);
        qint64 sent = 0, sentPlain = 0;
        double took = -1;
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == (run % 2 == 0)) {
                // The proxy lives for one turn, so bytesUp covers this upload alone. It must be
                // read before the block ends.
                ThrottlingProxy slow(server.tlsPort());
                slow.setRate(ThrottlingProxy::Direction::Up, rate);
                if (!slow.start())
                    return 1;
                took = convertUpload(server, slow.port(), converter, store, root).seconds;
                sent = slow.bytesUp();
            } else {
                // No rate is set here: this upload supplies a byte count, and its time is used
                // just to detect failure.
                ThrottlingProxy counting(baseline.tlsPort());
                if (!counting.start()
                    || convertUpload(baseline, counting.port(), converter, store, root).seconds < 0)
                    return 1;
                sentPlain = counting.bytesUp();
            }
        }
        // Different message counts would make the byte counts incomparable, and sentPlain is a
        // divisor below.
        if (took < 0 || messagesUnder(server, root) != messagesUnder(baseline, root) || sentPlain == 0)
            return 1;
        seconds.append(took);
        // The divisor is the seconds the uncompressed bytes need at the full rate. For 10485760
        // bytes at 131072 a second that is 80 s, so an upload that took 40 s scores 0.5.
        ratios.append(took / (double(sentPlain) / double(rate)));
        compression.append(double(sent) / double(sentPlain));
        uncompressed = sentPlain;
        compressed = sent;
        // Progress goes to stderr, which leaves stdout to the result text.
        std::fprintf(stderr, "pair %d: %.1f s, %lld bytes up compressed, %lld uncompressed\n", run, took,
            static_cast<long long>(sent), static_cast<long long>(sentPlain));
    }
    out << "The upload through a link of " << rate / 1024 << " KB/s up, " << runs << " runs\n";
    out << QString::asprintf("upload with COMPRESS=DEFLATE  %8.1f s (median)\n", median(seconds));
    // Sizes come from the last run, while the time, compression and ratio lines are medians over
    // all runs.
    out << QString::asprintf(
        "bytes up                      %8.1f MB compressed, %.1f MB uncompressed (last run)\n",
        compressed / 1048576.0, uncompressed / 1048576.0);
    out << QString::asprintf(
        "compression                   %8.2f (median of bytes up compressed / uncompressed)\n",
        median(compression));
    out << QString::asprintf(
        "ratio                         %8.2f x (median of time / time of the uncompressed "
        "bytes at the rate; aim: at most 0.6)\n",
        median(ratios));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    const QString mode = arguments.value(0);
    qint64 rate = 0;
    if (mode == QLatin1String("slow-link"))
        rate = arguments.takeAt(1).toLongLong();
    // A rate that is not a number parses as 0 and so ends in the usage text, as does a negative
    // one.
    if ((mode != QLatin1String("mbsync") && mode != QLatin1String("slow-link")) || arguments.size() < 3
        || (mode == QLatin1String("slow-link") && rate <= 0)) {
        std::fprintf(stderr,
            "usage: mailferry-link-bench mbsync CONVERTER STORE [RUNS] [RESULT_FILE]\n"
            "       mailferry-link-bench slow-link BYTES_PER_SECOND CONVERTER STORE [RUNS] [RESULT_FILE]\n");
        return 2;
    }
    // The rate has been taken out of the list by now, so converter, store, runs and result file
    // have the same indexes in both modes.
    const QString converter = QFileInfo(arguments[1]).absoluteFilePath();
    const QString store = QFileInfo(arguments[2]).absoluteFilePath();
    // RUNS is raised to at least 3 pairs for mbsync and 1 for slow-link. Text that is not a number
    // parses as 0 and gets that minimum; without the argument it is 3.
    const int runs = std::max(mode == QLatin1String("mbsync") ? 3 : 1, arguments.value(3, "3").toInt());
    QString result;
    QTextStream out(&result);
    const int status = mode == QLatin1String("mbsync") ? benchMbsync(converter, store, runs, out)
                                                       : benchSlowLink(rate, converter, store, runs, out);
    out.flush();
    std::fputs(qPrintable(result), stdout);
    // The file is opened, and so truncated, only after success: a failed benchmark leaves an
    // earlier result in place.
    if (status == 0 && arguments.size() > 4) {
        QFile file(arguments[4]);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(result.toUtf8());
    }
    return status;
}
