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
that name is refused.

On a terminal a progress bar shows how far the conversion is; otherwise one
line is printed per stage. Ctrl-C stops after the message in hand: the archive
then holds every message converted so far, each one complete. A stopped run
never replaces an earlier archive: it goes beside it as
"NAME (stopped YYYY-MM-DD HH.MM).rge".

Exit status:
  0    every message was converted
  1    some messages or folders could not be read, or a message misses a
       part; they are listed on stderr
  2    bad arguments, a mail folder that does not exist or cannot be read, an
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

} // namespace

Arguments ParseArguments(int argc, char *argv[])
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(Description).trimmed().prepend(QLatin1Char('\n')));
    parser.addPositionalArgument(
        QStringLiteral("MAILFOLDER"), QStringLiteral("The Apple Mail folder to convert."));
    parser.addPositionalArgument(QStringLiteral("ARCHIVE"),
        QStringLiteral("The archive to write (.rge is added), or the folder for mbox and maildir."));
    QStringList formatNames;
    for (const OutputFormatInfo &info : OutputFormats())
        formatNames.append(QLatin1String(info.name));
    const QCommandLineOption format(QStringLiteral("format"),
        QStringLiteral("What to write: rge (the archive, the default), mbox or maildir."),
        formatNames.join(QLatin1Char('|')), QStringLiteral("rge"));
    parser.addOption(format);
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();

    // The parser sees the options only; every other argument reaches it as
    // its index in argv, so that the paths never pass through a QString.
    QStringList shown { QStringLiteral("mailferry-convert") };
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const QByteArrayView argument(argv[i]);
        if (!optionsEnded && argument == "--") {
            optionsEnded = true;
            shown.append(QStringLiteral("--"));
        } else if (!optionsEnded && argument.size() > 1 && argument.startsWith('-')) {
            shown.append(QString::fromLocal8Bit(argv[i]));
            if (isFormatOption(argument) && i + 1 < argc)
                shown.append(QString::fromLocal8Bit(argv[++i]));
        } else {
            shown.append(placeholder(i));
        }
    }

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
    const std::optional<OutputFormat> chosen = OutputFormatNamed(formatName);
    if (!chosen) {
        result.error = QStringLiteral("unknown format \"%1\": use rge, mbox or maildir")
                           .arg(FileIO::displayPath(formatName.toLocal8Bit()));
        return result;
    }
    result.format = *chosen;
    QList<QByteArray> paths;
    for (const QString &argument : parser.positionalArguments())
        paths.append(QByteArray(argv[argument.mid(1).toInt()]));
    if (paths.size() != 2 || paths[0].isEmpty() || paths[1].isEmpty()) {
        result.error = QStringLiteral("expected a mail folder and an archive name");
        return result;
    }
    result.outcome = Arguments::Convert;
    result.mailFolder = AbsoluteCleanPath(paths[0]);
    result.archive = AbsoluteCleanPath(paths[1]);
    return result;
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
