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
--keep-store-paths keeps the store's own tree. Accounts are named by the
system's account list beside MAILFOLDER (Library/Accounts/Accounts4.sqlite)
or the one --accounts FILE names, and the mbox and Maildir outputs take the
state Mail shows from its index (MailData/Envelope Index); neither is
written, and one that cannot be read is a warning.

--list MAILFOLDER prints the mailboxes as the conversion into --format would
name them, with messages, partial messages and size per mailbox and per
account, without converting anything (--json: the same as JSON).

--mailbox PATTERN converts only the mailboxes it matches, --exclude PATTERN
leaves those out; both may be given more than once and match the paths that
--list shows: "*" stands for any characters within one level, "**" for any
across levels ("Work/**" is Work and every mailbox below it), "\*" for a
star. A pattern that matches no mailbox is refused.

With --format imap, the second argument is the address of a mail account,
imaps://USER@HOST[:PORT][/FOLDER/...] (TLS, port 993) or imap://... (STARTTLS,
port 143): every mailbox is created below FOLDER (the server's top level when
none is given). A user name that holds "@" may be written as it is or with
%40. The password is taken from the file named by --password-file, else from
the environment variable MAILFERRY_IMAP_PASSWORD, else asked for on the
terminal; it is never given on the command line. The server's certificate
must be valid for HOST and signed by an authority the system trusts, or by
the one in --ca-file.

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
    // Index 3 gives "@3". The leading "@" also keeps a path such as "-old" from looking like an
    // option to the parser.
    return QStringLiteral("@%1").arg(index);
}

bool isOption(QByteArrayView argument, QByteArrayView name)
{
    // The two-dash form is tested first, so "--report" is compared as "report" and not as
    // "-report". The whole argument has to match: "--report=x" is not accepted here.
    return argument.startsWith("--") ? argument.sliced(2) == name
                                     : argument.startsWith('-') && argument.sliced(1) == name;
}

// The value of --format given as the next argument, which the parser must
// see as it is: only paths stand in as placeholders.
bool isFormatOption(QByteArrayView argument)
{
    // "--format=mbox" does not match and needs no help, as it reaches the parser in one piece.
    return isOption(argument, "format");
}

// The options whose values are paths (or names from the store, which are
// bytes too), which stand in as placeholders too.
constexpr QByteArrayView PathOptions[]
    = { "password-file", "ca-file", "mailbox", "exclude", "report", "accounts" };

// The path option an argument "--name=value" gives a value to, if any.
std::optional<QByteArrayView> pathOptionWithValue(QByteArrayView argument)
{
    // The "=" is part of the prefix, so a bare "--report" finds nothing here and is left to
    // isPathOption(). The returned view points into the constant table and stays valid after the
    // call.
    for (const QByteArrayView name : PathOptions) {
        const QByteArray prefix = "--" + name.toByteArray() + '=';
        if (argument.startsWith(prefix))
            return name;
    }
    return std::nullopt;
}

bool isPathOption(QByteArrayView argument)
{
    // Finds the bare form, whose value is the next argument.
    return std::any_of(std::begin(PathOptions), std::end(PathOptions),
        [argument](QByteArrayView name) { return isOption(argument, name); });
}

} // namespace

Arguments ParseArguments(int argc, char *argv[])
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(Description).trimmed().prepend(QLatin1Char('\n')));
    // These two entries serve the help text. The parser does not check how many paths are given;
    // that is done below, for --list and for a conversion separately.
    parser.addPositionalArgument(
        QStringLiteral("MAILFOLDER"), QStringLiteral("The Apple Mail folder to convert."));
    parser.addPositionalArgument(QStringLiteral("ARCHIVE"),
        QStringLiteral("The archive to write (.rge is added), the folder for mbox and maildir, or the "
                       "imaps:// or imap:// address of the account for imap."));
    QStringList formatNames;
    for (const OutputFormatInfo &info : OutputFormats())
        formatNames.append(QLatin1String(info.name));
    // Added by hand because imap is handled apart from the OutputFormat values, through the flag
    // of that name below.
    formatNames.append(QStringLiteral("imap"));
    const QCommandLineOption format(QStringLiteral("format"),
        QStringLiteral("What to write: rge (the archive, the default), mbox, maildir, or imap (upload "
                       "to a mail account)."),
        formatNames.join(QLatin1Char('|')), QStringLiteral("rge"));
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
    const QCommandLineOption accounts(QStringLiteral("accounts"),
        QStringLiteral("Name accounts by the system's account list in FILE (Accounts4.sqlite) instead "
                       "of the one beside MAILFOLDER (Library/Accounts/Accounts4.sqlite)."),
        QStringLiteral("FILE"));
    // An option that takes a path must also stand in PathOptions under the same name. Otherwise
    // its value would be decoded as text, and rawValue() would read it as an index and fetch some
    // other argument.
    parser.addOptions({ list, json, mailbox, exclude, keepStorePaths, skipDuplicates, report, accounts });
    const QCommandLineOption passwordFile(QStringLiteral("password-file"),
        QStringLiteral("imap: read the account's password from the first line of FILE, which must be "
                       "yours and readable by no one else (chmod 600)."),
        QStringLiteral("FILE"));
    parser.addOption(passwordFile);
    const QCommandLineOption caFile(QStringLiteral("ca-file"),
        QStringLiteral("imap: trust server certificates signed by the authority in FILE (PEM) as well "
                       "as the system's."),
        QStringLiteral("FILE"));
    parser.addOption(caFile);
    const QCommandLineOption insecurePlain(QStringLiteral("insecure-plain"),
        QStringLiteral("imap: connect without encryption, for a server on this machine only (an "
                       "imap:// address of 127.0.0.1, ::1 or localhost)."));
    parser.addOption(insecurePlain);
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();

    // The parser sees the options only; every other argument and the value
    // of every path option reach it as an index into raw, so that the paths
    // never pass through a QString.
    QStringList shown { QStringLiteral("mailferry-convert") };
    // Holds the bytes in the order of the command line. "--report r.json in out" gives raw the
    // entries r.json, in and out, and the parser sees "--report @0 @1 @2".
    QList<QByteArray> raw;
    const auto standIn = [&](QByteArrayView bytes) {
        // Appended before the placeholder is made, so that size() - 1 is the index of this very
        // entry.
        raw.append(bytes.toByteArray());
        shown.append(placeholder(int(raw.size() - 1)));
    };
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const QByteArrayView argument(argv[i]);
        // The marker is passed on as well, so that the parser ends its options at the same place.
        // After it even "--list" is a path.
        if (!optionsEnded && argument == "--") {
            optionsEnded = true;
            // A lone "-" has size 1 and is taken as a path.
            shown.append(QStringLiteral("--"));
        } else if (!optionsEnded && argument.size() > 1 && argument.startsWith('-')) {
            if (const std::optional<QByteArrayView> name = pathOptionWithValue(argument)) {
                shown.append(QLatin1String("--") + QLatin1String(*name));
                // The 3 counts the two dashes and the "=": for "--report=out" the name has 6
                // characters, and sliced(9) leaves "out". An empty value still gets a placeholder,
                // so that it can be refused by name later.
                standIn(argument.sliced(name->size() + 3));
                continue;
            }
            shown.append(QString::fromLocal8Bit(argv[i]));
            // Taking the value here moves i past it, so a value that begins with "-" is not
            // examined as an option. When the option is the last argument nothing is added, and
            // the parser reports the missing value.
            if (isFormatOption(argument) && i + 1 < argc)
                shown.append(QString::fromLocal8Bit(argv[++i]));
            else if (isPathOption(argument) && i + 1 < argc)
                standIn(argv[++i]);
        } else {
            standIn(argument);
        }
    }
    // "@2" becomes 2 and fetches raw[2]. An option that was not given has an empty value, which
    // would turn into index 0 and fetch an unrelated argument, so isSet() has to be asked first.
    const auto rawValue = [&raw](const QString &standIn) { return raw.value(standIn.mid(1).toInt()); };

    Arguments result;
    // The usage line names the program, not the path it was started by.
    result.helpText = parser.helpText();
    // Offset 7 is the length of "Usage: ". With "Usage: /opt/bin/x [options]" the marker is at 17,
    // and the 10 characters between are replaced. A text of another shape is left as it is.
    const qsizetype options = result.helpText.indexOf(QLatin1String(" [options]"));
    if (result.helpText.startsWith(QLatin1String("Usage: ")) && options > 0)
        result.helpText.replace(7, options - 7, QStringLiteral("mailferry-convert"));
    // parse() reports a failure by its return value, where process() would print and end the
    // program.
    if (!parser.parse(shown)) {
        result.error = parser.errorText();
        return result;
    }
    // Tested before the paths are counted, so that --help works alone. With both options given,
    // help wins over version.
    if (parser.isSet(help)) {
        result.outcome = Arguments::ShowHelp;
        return result;
    }
    if (parser.isSet(version)) {
        result.outcome = Arguments::ShowVersion;
        return result;
    }
    const QString formatName = parser.value(format);
    const bool imap = formatName == QLatin1String("imap");
    const std::optional<OutputFormat> chosen = OutputFormatNamed(formatName);
    if (!chosen && !imap) {
        result.error = QStringLiteral("unknown format \"%1\": use rge, mbox, maildir or imap")
                           .arg(FileIO::displayPath(formatName.toLocal8Bit()));
        return result;
    }
    if (!imap && (parser.isSet(passwordFile) || parser.isSet(caFile) || parser.isSet(insecurePlain))) {
        result.error
            = QStringLiteral("--password-file, --ca-file and --insecure-plain are for --format imap only");
        return result;
    }
    // For imap no OutputFormat is chosen and the field keeps its default; result.imap is what
    // marks an upload.
    result.format = chosen.value_or(OutputFormat::Rge);
    // Patterns are matched against mailbox paths, not files, so they do not go through
    // AbsoluteCleanPath().
    for (const QString &pattern : parser.values(mailbox))
        result.choice.only.append(rawValue(pattern));
    for (const QString &pattern : parser.values(exclude))
        result.choice.except.append(rawValue(pattern));
    result.keepStorePaths = parser.isSet(keepStorePaths);
    result.skipDuplicates = parser.isSet(skipDuplicates);
    if (parser.isSet(report)) {
        const QByteArray reportPath = rawValue(parser.value(report));
        // Must come before AbsoluteCleanPath(), which would turn an empty name into the current
        // folder.
        if (reportPath.isEmpty()) {
            result.error = QStringLiteral("--report needs a file name");
            return result;
        }
        result.reportPath = AbsoluteCleanPath(reportPath);
    }
    if (parser.isSet(accounts)) {
        const QByteArray accountsPath = rawValue(parser.value(accounts));
        if (accountsPath.isEmpty()) {
            result.error = QStringLiteral("--accounts needs a file name");
            return result;
        }
        result.accountsFile = AbsoluteCleanPath(accountsPath);
    }
    result.json = parser.isSet(json);
    QList<QByteArray> paths;
    for (const QString &argument : parser.positionalArguments())
        paths.append(rawValue(argument));
    const bool listing = parser.isSet(list);
    if (result.json && !listing) {
        result.error = QStringLiteral("--json goes with --list");
        return result;
    }
    if (listing) {
        // An empty --report was refused above, so a path that is not empty means the option was
        // given.
        if (!result.reportPath.isEmpty() || result.skipDuplicates) {
            result.error
                = QStringLiteral("--report and --skip-duplicates go with a conversion, not with --list");
            return result;
        }
        // The size is tested first, which keeps paths[0] from being read in an empty list.
        if (paths.size() != 1 || paths[0].isEmpty() || imap) {
            result.error = imap
                ? QStringLiteral("--list shows what the mbox and Maildir outputs or the archive "
                                 "would hold: use --format rge, mbox or maildir")
                : QStringLiteral("--list expects a mail folder and nothing else");
            return result;
        }
        result.mailFolder = AbsoluteCleanPath(paths[0]);
        result.outcome = Arguments::List;
        return result;
    }
    if (paths.size() != 2 || paths[0].isEmpty() || paths[1].isEmpty()) {
        result.error = imap ? QStringLiteral("expected a mail folder and the imaps:// address of an account")
                            : QStringLiteral("expected a mail folder and an archive name");
        return result;
    }
    result.mailFolder = AbsoluteCleanPath(paths[0]);
    // An archive or folder is complete at this point; what follows concerns the upload.
    if (!imap) {
        result.archive = AbsoluteCleanPath(paths[1]);
        result.outcome = Arguments::Convert;
        return result;
    }
    // Pairs each option with the field it fills, so that both go through the same check for an
    // empty name.
    for (const auto &[option, file] :
        { std::pair(&passwordFile, &result.passwordFile), std::pair(&caFile, &result.caFile) }) {
        if (!parser.isSet(*option))
            continue;
        const QByteArray path = rawValue(parser.value(*option));
        if (path.isEmpty()) {
            result.error = QStringLiteral("--%1 needs a file name").arg(option->names().constFirst());
            return result;
        }
        *file = AbsoluteCleanPath(path);
    }
    QString why;
    // The second argument is an address here, so it is decoded as text and not cleaned as a path.
    result.imap = ImapDestination::parse(QString::fromLocal8Bit(paths[1]), &why);
    // A refusal by allowPlain() empties the destination, so that the check below handles it like
    // an address that could not be parsed.
    if (result.imap && parser.isSet(insecurePlain) && !result.imap->allowPlain(&why))
        result.imap.reset();
    if (!result.imap) {
        result.error = why;
        return result;
    }
    result.outcome = Arguments::Convert;
    return result;
}

// Works on the text alone and does not follow symbolic links. From /home/u, "../x//y/." becomes
// "/home/x/y".
QByteArray AbsoluteCleanPath(const QByteArray &path)
{
    QByteArray full = path;
    if (!path.startsWith('/')) {
        // With a null buffer getcwd() allocates the result itself, which is why it is freed after
        // the copy; free() accepts null if the call failed.
        char *current = ::getcwd(nullptr, 0);
        full = QByteArray(current ? current : "/") + '/' + path;
        std::free(current);
    }
    QList<QByteArray> names;
    for (const QByteArray &name : full.split('/')) {
        if (name.isEmpty() || name == ".")
            continue;
        // At the root there is nothing to remove, so "/../a" is "/a".
        if (name == "..") {
            if (!names.isEmpty())
                names.removeLast();
            continue;
        }
        names.append(name);
    }
    // With no names left the result is "/"; otherwise it has no slash at the end.
    return '/' + names.join('/');
}
