// The IMAP upload benchmark: a folder of maildirs (what mailferry-convert
// --format maildir writes) uploaded into a private Dovecot by the uploader of
// the IMAP output, against Dovecot's own `doveadm import` of the same folder
// into the same server (the same messages, no network). Pairs of runs,
// alternating which goes first; each run lands under a root folder of its
// own. See bench/README.md.
// With --convert, the upload is a whole mailferry-convert --format imap of
// the store the folder was made from, timed as a process.
//   mailferry-imap-bench [--plain] [--convert CONVERTER STORE] MAILDIR_FOLDER [RUNS] [RESULT_FILE]

#include "BenchProcess.h"
#include "DovecotServer.h"
#include "imap/ImapUploader.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

namespace {

struct Mailbox
{
    QStringList names; // below the output folder
    QStringList files; // its messages in cur/
};

QList<Mailbox> mailboxesIn(const QString &folder)
{
    QList<Mailbox> mailboxes;
    QDirIterator it(folder, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    QStringList curs;
    while (it.hasNext()) {
        const QString path = it.next();
        if (it.fileName() == QLatin1String("cur"))
            curs.append(path);
    }
    curs.sort();
    for (const QString &cur : std::as_const(curs)) {
        Mailbox mailbox;
        const QString relative = QDir(folder).relativeFilePath(QFileInfo(cur).path());
        mailbox.names = relative == QLatin1String(".") ? QStringList { "INBOX" } : relative.split(u'/');
        QDir messages(cur);
        for (const QString &name : messages.entryList(QDir::Files, QDir::Name))
            mailbox.files.append(messages.filePath(name));
        mailboxes.append(mailbox);
    }
    return mailboxes;
}

QByteArrayList flagsOf(const QString &fileName)
{
    QByteArrayList flags;
    const qsizetype info = fileName.lastIndexOf(QLatin1String(":2,"));
    if (info < 0)
        return flags;
    for (QChar c : fileName.mid(info + 3)) {
        switch (c.unicode()) {
        case 'D':
            flags.append("\\Draft");
            break;
        case 'F':
            flags.append("\\Flagged");
            break;
        case 'P':
            flags.append("$Forwarded");
            break;
        case 'R':
            flags.append("\\Answered");
            break;
        case 'S':
            flags.append("\\Seen");
            break;
        case 'T':
            flags.append("\\Deleted");
            break;
        default:
            break;
        }
    }
    return flags;
}

QByteArray messageIdOf(const QByteArray &bytes)
{
    const qsizetype end = bytes.indexOf("\n\n");
    const QByteArray header = bytes.left(end < 0 ? bytes.size() : end);
    for (const QByteArray &line : header.split('\n')) {
        if (line.toLower().startsWith("message-id:"))
            return line.mid(11).trimmed();
    }
    return {};
}

// Seconds to upload every message under root; -1 on failure. Over TLS, as
// every real upload goes, or (plain) unencrypted to the loopback address, to
// tell the cost of TLS from that of the protocol.
double upload(const DovecotServer &server, const QList<Mailbox> &mailboxes, const QString &root, bool plain)
{
    ImapUploadSettings settings;
    settings.destination.host = QStringLiteral("localhost");
    settings.destination.port = plain ? server.plainPort() : server.tlsPort();
    if (plain)
        settings.destination.security = ImapDestination::Security::Plain;
    settings.destination.user = DovecotServer::user();
    settings.destination.root = { root };
    settings.password = DovecotServer::password();
    settings.caFile = server.caFile();
    QElapsedTimer timer;
    timer.start();
    ImapUploader uploader(settings);
    ImapError error;
    if (!uploader.start(&error)) {
        std::fprintf(stderr, "upload: %s\n", qPrintable(error.text));
        return -1;
    }
    for (const Mailbox &mailbox : mailboxes) {
        for (const QString &path : mailbox.files) {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                return -1;
            ImapUploadMessage message;
            message.mailbox = mailbox.names;
            message.source = QFile::encodeName(path);
            message.bytes = file.readAll();
            message.flags = flagsOf(QFileInfo(path).fileName());
            message.received = QFileInfo(file).lastModified();
            message.messageId = messageIdOf(message.bytes);
            if (!uploader.add(message)) {
                std::fprintf(stderr, "upload: %s\n", qPrintable(uploader.error().text));
                return -1;
            }
        }
    }
    if (!uploader.finish()) {
        std::fprintf(stderr, "upload: %s\n", qPrintable(uploader.error().text));
        return -1;
    }
    return timer.nsecsElapsed() / 1e9;
}

// Seconds for doveadm to import the folder (as a maildir tree) under root.
// doveadm reads as the mail account and writes its index files into the
// source, so it gets a copy of its own in the user's home (not timed).
double doveadmImport(const DovecotServer &server, const QString &original, const QString &root)
{
    const QString folder = server.home() + "/source-" + root;
    QProcess::execute(QStringLiteral("cp"), { "-a", original, folder });
    QProcess::execute(QStringLiteral("chown"), { "-R", "--reference=" + server.home(), folder });
    QProcess doveadm;
    doveadm.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer timer;
    timer.start();
    doveadm.start(QStringLiteral("doveadm"),
        { "-c", server.configFile(), "import", "-u", DovecotServer::user(),
            "maildir:" + folder + ":LAYOUT=fs:UTF-8", root, "all" });
    if (!doveadm.waitForFinished(-1) || doveadm.exitCode() != 0) {
        std::fprintf(stderr, "doveadm import: %s\n", doveadm.readAll().constData());
        return -1;
    }
    return timer.nsecsElapsed() / 1e9;
}

// The whole machine's busy processor seconds so far (every processor's time
// not idle, from /proc/stat): less the uploading process's own, the server's.
double machineProcessorTime()
{
    QFile stat(QStringLiteral("/proc/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    // cpu user nice system idle iowait irq softirq steal ...
    const QList<QByteArray> fields = stat.readLine().simplified().split(' ');
    double busy = 0;
    for (qsizetype i = 1; i < fields.size() && i <= 8; ++i) {
        if (i != 4 && i != 5)
            busy += fields[i].toDouble();
    }
    return busy / double(sysconf(_SC_CLK_TCK));
}

// The uploader in this process: its seconds, processor time and the
// process's peak memory so far.
Timed uploadHere(
    const DovecotServer &server, const QList<Mailbox> &mailboxes, const QString &root, bool plain)
{
    rusage before {}, after {};
    getrusage(RUSAGE_SELF, &before);
    Timed result;
    result.seconds = upload(server, mailboxes, root, plain);
    getrusage(RUSAGE_SELF, &after);
    const auto seconds = [](const rusage &usage) {
        return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
            + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    };
    result.processor = seconds(after) - seconds(before);
    result.peakMb = double(after.ru_maxrss) / 1024.0;
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments();
    const bool plain = arguments.removeAll(QStringLiteral("--plain")) > 0;
    QString converter, store;
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--convert"));
        at > 0 && at + 2 < arguments.size()) {
        converter = QFileInfo(arguments[at + 1]).absoluteFilePath();
        store = QFileInfo(arguments[at + 2]).absoluteFilePath();
        arguments.remove(at, 3);
    }
    if (arguments.size() < 2) {
        std::fprintf(stderr,
            "usage: mailferry-imap-bench [--plain] [--convert CONVERTER STORE] MAILDIR_FOLDER [RUNS] "
            "[RESULT_FILE]\n");
        return 2;
    }
    const QString folder = QFileInfo(arguments[1]).absoluteFilePath();
    const int runs = std::max(3, arguments.value(2, QStringLiteral("3")).toInt());
    const QList<Mailbox> mailboxes = mailboxesIn(folder);
    DovecotServer::Options options;
    options.slashSeparator = true; // the names of the maildir tree as they are, dots included
    options.allowPlain = plain;
    DovecotServer server(options);
    if (!server.start()) {
        std::fprintf(stderr, "%s\n", qPrintable(server.errorString()));
        return 1;
    }
    QList<double> uploads, imports, ratios;
    QList<double> uploadSelf, uploadMachine, importMachine;
    double peakMb = 0;
    int messages = 0;
    for (const Mailbox &mailbox : mailboxes)
        messages += int(mailbox.files.size());
    for (int run = 0; run < runs; ++run) {
        const QString suffix = QString::number(run);
        double up = 0, imported = 0;
        for (int turn = 0; turn < 2; ++turn) {
            const double before = machineProcessorTime();
            if ((turn == 0) == (run % 2 == 0)) {
                const Timed done = converter.isEmpty()
                    ? uploadHere(server, mailboxes, "Upload" + suffix, plain)
                    : convertUpload(server, plain ? server.plainPort() : server.tlsPort(), converter, store,
                        "Upload" + suffix, plain);
                up = done.seconds;
                uploadSelf.append(done.processor);
                uploadMachine.append(machineProcessorTime() - before);
                peakMb = std::max(peakMb, done.peakMb);
            } else {
                imported = doveadmImport(server, folder, "Import" + suffix);
                importMachine.append(machineProcessorTime() - before);
            }
        }
        if (up < 0 || imported < 0)
            return 1;
        const int uploaded = messagesUnder(server, "Upload" + suffix);
        const int copied = messagesUnder(server, "Import" + suffix);
        if (uploaded != messages || copied != messages) {
            std::fprintf(stderr, "the server holds %d uploaded and %d imported messages of %d\n", uploaded,
                copied, messages);
            for (const QString &root : { "Upload" + suffix, "Import" + suffix }) {
                QProcess doveadm;
                doveadm.start(QStringLiteral("doveadm"),
                    { "-c", server.configFile(), "mailbox", "status", "-u", DovecotServer::user(), "messages",
                        root + "*" });
                doveadm.waitForFinished(-1);
                std::fprintf(stderr, "%s", doveadm.readAllStandardOutput().constData());
            }
            return 1;
        }
        uploads.append(up);
        imports.append(imported);
        ratios.append(up / imported);
    }
    QString result;
    QTextStream out(&result);
    out << "IMAP upload of " << messages << " messages in " << mailboxes.size() << " mailboxes, " << runs
        << " pairs, " << (plain ? "unencrypted (loopback)" : "over TLS")
        << (converter.isEmpty() ? ", the uploader alone" : ", the whole conversion") << "\n";
    out << QString::asprintf(
        "upload          %8.2f s  %8.0f messages/s (median)\n", median(uploads), messages / median(uploads));
    out << QString::asprintf(
        "doveadm import  %8.2f s  %8.0f messages/s (median)\n", median(imports), messages / median(imports));
    out << QString::asprintf(
        "ratio           %8.2f x  (median of the pairs' upload / import; aim: at most 2)\n", median(ratios));
    out << QString::asprintf("processor time  upload %.2f s (this process %.2f s, the rest %.2f s), "
                             "import %.2f s (medians, whole machine)\n",
        median(uploadMachine), median(uploadSelf), median(uploadMachine) - median(uploadSelf),
        median(importMachine));
    out << QString::asprintf("peak memory     %8.1f MB (the uploading process%s)\n", peakMb,
        converter.isEmpty() ? ", which also holds the fixture" : "");
    std::fputs(qPrintable(result), stdout);
    if (arguments.size() > 3) {
        QFile file(arguments[3]);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(result.toUtf8());
    }
    return 0;
}
