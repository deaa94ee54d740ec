// The text rules of the freedesktop files the browser detection reads:
// xdg-settings output, mimeapps.list and desktop entries.

#include "DesktopEntryText.h"

#include <QSet>

namespace {

// The value of a key in one group of a freedesktop key file; empty when
// either is missing. The first occurrence counts.
QString keyFileValue(const QByteArray &text, const QString &group, const QString &key)
{
    const QString groupHeader = u'[' + group + u']';
    bool inGroup = false;
    const QStringList lines = QString::fromUtf8(text).split(u'\n');
    for (const QString &raw : lines) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[')) {
            inGroup = line == groupHeader;
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (inGroup && equals > 0 && line.left(equals).trimmed() == key)
            return line.mid(equals + 1).trimmed();
    }
    return QString();
}

// The escapes every string value may use: \s \n \t \r and \\.
QString unescapeStringValue(const QString &value)
{
    QString plain;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c != u'\\' || i + 1 == value.size()) {
            plain.append(c);
            continue;
        }
        const QChar next = value.at(++i);
        switch (next.unicode()) {
        case 's':
            plain.append(u' ');
            break;
        case 'n':
            plain.append(u'\n');
            break;
        case 't':
            plain.append(u'\t');
            break;
        case 'r':
            plain.append(u'\r');
            break;
        default:
            plain.append(next);
            break;
        }
    }
    return plain;
}

// Blanks separate arguments; double quotes keep blanks inside one, and within
// them a backslash makes the next " ` $ or \ literal. An unclosed quote makes
// the whole line unusable.
QStringList splitCommand(const QString &command)
{
    static const QString quotable = QStringLiteral("\"`$\\");
    QStringList arguments;
    QString current;
    bool inQuotes = false;
    bool inArgument = false;
    for (qsizetype i = 0; i < command.size(); ++i) {
        const QChar c = command.at(i);
        if (inQuotes) {
            if (c == u'\\' && i + 1 < command.size() && quotable.contains(command.at(i + 1)))
                current.append(command.at(++i));
            else if (c == u'"')
                inQuotes = false;
            else
                current.append(c);
        } else if (c == u' ' || c == u'\t') {
            if (inArgument)
                arguments.append(current);
            current.clear();
            inArgument = false;
        } else {
            inQuotes = c == u'"';
            if (!inQuotes)
                current.append(c);
            inArgument = true;
        }
    }
    if (inQuotes)
        return QStringList();
    if (inArgument)
        arguments.append(current);
    return arguments;
}

} // namespace

QString DesktopIdFromSettingsOutput(const QByteArray &output)
{
    const QString id = QString::fromUtf8(output).section(u'\n', 0, 0).trimmed();
    return id.endsWith(QStringLiteral(".desktop")) ? id : QString();
}

QStringList DefaultHandlersFromMimeApps(const QByteArray &text, const QString &mimeType)
{
    const QString value = keyFileValue(text, QStringLiteral("Default Applications"), mimeType);
    QStringList ids;
    for (const QString &id : value.split(u';', Qt::SkipEmptyParts)) {
        if (!id.trimmed().isEmpty())
            ids.append(id.trimmed());
    }
    return ids;
}

QStringList DesktopEntryCommand(const QByteArray &entry)
{
    const QString exec = keyFileValue(entry, QStringLiteral("Desktop Entry"), QStringLiteral("Exec"));
    return splitCommand(unescapeStringValue(exec));
}

QString ProgramTakingUrl(const QStringList &command)
{
    // Codes that only add the entry's icon, name or location, or that are
    // no longer used; a launcher leaves them out.
    static const QSet<QString> ignored = { QStringLiteral("%i"), QStringLiteral("%c"), QStringLiteral("%k"),
        QStringLiteral("%d"), QStringLiteral("%D"), QStringLiteral("%n"), QStringLiteral("%N"),
        QStringLiteral("%v"), QStringLiteral("%m") };
    if (command.isEmpty())
        return QString();
    int urlArguments = 0;
    for (qsizetype i = 1; i < command.size(); ++i) {
        const QString &argument = command.at(i);
        if (argument == u"%u" || argument == u"%U")
            ++urlArguments;
        else if (!ignored.contains(argument))
            return QString();
    }
    return urlArguments == 1 ? QString(command.first()).replace(QStringLiteral("%%"), QStringLiteral("%"))
                             : QString();
}
