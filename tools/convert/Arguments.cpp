#include "Arguments.h"

#include "FileError.h"

#include <QCommandLineParser>
#include <QList>
#include <QStringList>
#include <cstdlib>
#include <unistd.h>

namespace {

const char Description[] = R"(
Converts the Apple Mail store below MAILFOLDER (usually ~/Library/Mail) into
the RGE archive ARCHIVE.rge, which Outlook 2011 for Mac imports. An earlier
Mailferry archive of that name is replaced once the new one is complete;
anything else of that name is left alone and the conversion is refused. Every
mailbox becomes one mbox file inside the archive, in a folder tree that
mirrors the mailboxes.

With --format mbox or --format maildir, ARCHIVE is a folder (no suffix is
added) that gets one standard mbox file, or one maildir, per mailbox, in the
mailbox tree of the store, with each message's read and flag state. An
earlier Mailferry folder of the same format is replaced; anything else of
that name is refused. In these two the store version folders (V2 ... V10)
are left out and account folders named by an id are named by the account's
address, so that the same mailbox in two version folders is one mailbox;
--keep-store-paths keeps the store's own tree.

--list MAILFOLDER prints the mailboxes as the conversion into --format would
name them, with messages, partial messages and size per mailbox and per
account, without converting anything (--json: the same as JSON).

--mailbox PATTERN converts only the mailboxes it matches, --exclude PATTERN
leaves those out; both may be given more than once and match the paths that
--list shows: "*" stands for any characters within one level, "**" for any
across levels ("Work/**" is Work and every mailbox below it), "\*" for a
star. A pattern that matches no mailbox is refused.

On a terminal a progress bar shows how far the conversion is; otherwise one
line is printed per stage. Ctrl-C stops after the message in hand: the archive
then holds every message converted so far, each one complete. A stopped run
never replaces an earlier archive: it goes beside it as
"NAME (stopped YYYY-MM-DD HH.MM).rge".

Exit status:
  0    every message was converted
  1    some messages or folders could not be read, or a message misses a
       part; they are listed on stderr
  2    bad arguments (a --mailbox or --exclude pattern that matches no
       mailbox too), a mail folder that does not exist or cannot be read, an
       archive name that is taken by something else, or an archive that could
       not be written
  130  stopped with Ctrl-C (or SIGTERM) before every message was converted)";

// Stands in for argv[index] while the parser looks at the options.
QString placeholder(int index)
{
    return QStringLiteral("@%1").arg(index);
}

// The value of --format given as the next argument, which the parser must
// see as it is: only paths stand in as placeholders.
bool isFormatOption(QByteArrayView argument)
{
    return argument == "--format" || argument == "-format";
}

// Options whose values are bytes for the file system or names from the
// store: their values stand in as placeholders like paths.
const char *const ByteOptions[] = { "mailbox", "exclude", "report" };

// "--mailbox" or "-mailbox" (the parser takes both): its name, else null.
const char *byteOption(QByteArrayView argument, QByteArrayView *inlineValue)
{
    const QByteArrayView name = argument.sliced(argument.startsWith("--") ? 2 : 1);
    for (const char *option : ByteOptions) {
        const QByteArrayView wanted(option);
        if (name == wanted)
            return option;
        if (name.startsWith(wanted) && name.size() > wanted.size() && name[wanted.size()] == '=') {
            *inlineValue = name.sliced(wanted.size() + 1);
            return option;
        }
    }
    return nullptr;
}

} // namespace

Arguments ParseArguments(int argc, char *argv[])
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(Description).trimmed().prepend(QLatin1Char('\n')));
    parser.addPositionalArgument(
        QStringLiteral("MAILFOLDER"), QStringLiteral("The Apple Mail folder to convert."));
    parser.addPositionalArgument(QStringLiteral("ARCHIVE"),
        QStringLiteral("The archive to write (.rge is added), or the folder for mbox and maildir."));
    const QCommandLineOption format(QStringLiteral("format"),
        QStringLiteral("What to write: rge (the archive, the default), mbox or maildir."),
        QStringLiteral("rge|mbox|maildir"), QStringLiteral("rge"));
    parser.addOption(format);
    const QCommandLineOption list(QStringLiteral("list"),
        QStringLiteral(
            "Print the mailboxes of MAILFOLDER as --format would name them, with counts and sizes; "
            "convert nothing."));
    const QCommandLineOption json(QStringLiteral("json"), QStringLiteral("With --list: print JSON."));
    const QCommandLineOption mailbox(QStringLiteral("mailbox"),
        QStringLiteral("Convert only the mailboxes that match PATTERN (repeatable)."),
        QStringLiteral("PATTERN"));
    const QCommandLineOption exclude(QStringLiteral("exclude"),
        QStringLiteral("Leave out the mailboxes that match PATTERN (repeatable)."),
        QStringLiteral("PATTERN"));
    const QCommandLineOption keepStorePaths(QStringLiteral("keep-store-paths"),
        QStringLiteral("mbox, maildir: keep the store's folders (V10/<id>/...) instead of account names."));
    const QCommandLineOption skipDuplicates(QStringLiteral("skip-duplicates"),
        QStringLiteral(
            "Write a message once when several copies have the same Message-ID and the same bytes."));
    const QCommandLineOption report(QStringLiteral("report"),
        QStringLiteral("Write one JSON line per stored message file, then a summary line, to FILE."),
        QStringLiteral("FILE"));
    parser.addOptions({ list, json, mailbox, exclude, keepStorePaths, skipDuplicates, report });
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();

    // The parser sees the options only; every other argument reaches it as
    // its index in argv, so that the paths never pass through a QString.
    QStringList shown { QStringLiteral("mailferry-convert") };
    QList<QByteArray> raw; // what each placeholder stands for
    const auto standIn = [&raw, &shown](QByteArrayView value) {
        shown.append(placeholder(int(raw.size())));
        raw.append(value.toByteArray());
    };
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const QByteArrayView argument(argv[i]);
        QByteArrayView inlineValue;
        if (!optionsEnded && argument == "--") {
            optionsEnded = true;
            shown.append(QStringLiteral("--"));
        } else if (!optionsEnded && argument.size() > 1 && argument.startsWith('-')) {
            if (const char *option = byteOption(argument, &inlineValue)) {
                shown.append(QStringLiteral("--") + QLatin1String(option));
                if (!inlineValue.isNull())
                    standIn(inlineValue);
                else if (i + 1 < argc)
                    standIn(QByteArrayView(argv[++i]));
                continue;
            }
            shown.append(QString::fromLocal8Bit(argv[i]));
            if (isFormatOption(argument) && i + 1 < argc)
                shown.append(QString::fromLocal8Bit(argv[++i]));
        } else {
            standIn(argument);
        }
    }
    const auto valueOf = [&raw](const QString &placeholder) { return raw.value(placeholder.mid(1).toInt()); };

    Arguments result;
    // The usage line names the program, not the path it was started by.
    result.helpText = parser.helpText();
    const qsizetype options = result.helpText.indexOf(QLatin1String(" [options]"));
    if (result.helpText.startsWith(QLatin1String("Usage: ")) && options > 0)
        result.helpText.replace(7, options - 7, QStringLiteral("mailferry-convert"));
    if (!parser.parse(shown)) {
        result.error = parser.errorText();
        return result;
    }
    if (parser.isSet(help)) {
        result.outcome = Arguments::ShowHelp;
        return result;
    }
    if (parser.isSet(version)) {
        result.outcome = Arguments::ShowVersion;
        return result;
    }
    const QString formatName = parser.value(format);
    const std::optional<OutputFormat> chosen = FormatNamed(formatName);
    if (!chosen) {
        result.error = QStringLiteral("unknown format \"%1\": use rge, mbox or maildir")
                           .arg(FileIO::displayPath(formatName.toLocal8Bit()));
        return result;
    }
    result.format = *chosen;
    for (const QString &pattern : parser.values(mailbox))
        result.choice.only.append(valueOf(pattern));
    for (const QString &pattern : parser.values(exclude))
        result.choice.except.append(valueOf(pattern));
    result.keepStorePaths = parser.isSet(keepStorePaths);
    result.skipDuplicates = parser.isSet(skipDuplicates);
    if (parser.isSet(report)) {
        const QByteArray reportPath = valueOf(parser.value(report));
        if (reportPath.isEmpty()) {
            result.error = QStringLiteral("--report needs a file name");
            return result;
        }
        result.reportPath = AbsoluteCleanPath(reportPath);
    }
    result.json = parser.isSet(json);
    QList<QByteArray> paths;
    for (const QString &argument : parser.positionalArguments())
        paths.append(valueOf(argument));
    const bool listing = parser.isSet(list);
    if (result.json && !listing) {
        result.error = QStringLiteral("--json goes with --list");
        return result;
    }
    if (listing && (paths.size() != 1 || paths[0].isEmpty())) {
        result.error = QStringLiteral("--list expects a mail folder and nothing else");
        return result;
    }
    if (!listing && (paths.size() != 2 || paths[0].isEmpty() || paths[1].isEmpty())) {
        result.error = QStringLiteral("expected a mail folder and an archive name");
        return result;
    }
    result.outcome = listing ? Arguments::List : Arguments::Convert;
    result.mailFolder = AbsoluteCleanPath(paths[0]);
    if (!listing)
        result.archive = AbsoluteCleanPath(paths[1]);
    return result;
}

std::optional<OutputFormat> FormatNamed(const QString &name)
{
    if (name == QLatin1String("rge"))
        return OutputFormat::Rge;
    if (name == QLatin1String("mbox"))
        return OutputFormat::Mbox;
    if (name == QLatin1String("maildir"))
        return OutputFormat::Maildir;
    return std::nullopt;
}

QByteArray AbsoluteCleanPath(const QByteArray &path)
{
    QByteArray full = path;
    if (!path.startsWith('/')) {
        char *current = ::getcwd(nullptr, 0);
        full = QByteArray(current ? current : "/") + '/' + path;
        std::free(current);
    }
    QList<QByteArray> names;
    for (const QByteArray &name : full.split('/')) {
        if (name.isEmpty() || name == ".")
            continue;
        if (name == "..") {
            if (!names.isEmpty())
                names.removeLast();
            continue;
        }
        names.append(name);
    }
    return '/' + names.join('/');
}
