/*
 * Reads values out of text that the system's tools and files give. The functions take the text as
 * an argument and touch no file or process, and they share no changing state. A missing key or an
 * unknown machine gives an empty or null answer, not an error.
 */
#include "PlatformText.h"

#include <QRegularExpression>

namespace Platform {

namespace {

// Values may be quoted with ' or " and use backslash escapes inside double
// quotes, the way a shell assignment would.
QString unquoteShellValue(const QString &raw)
{
    // Nothing is an escape inside single quotes. The size check keeps a lone quote from passing as
    // both the opening and the closing one.
    if (raw.size() >= 2 && raw.front() == u'\'' && raw.back() == u'\'')
        return raw.mid(1, raw.size() - 2);
    if (raw.size() < 2 || raw.front() != u'"' || raw.back() != u'"')
        return raw;
    QString value;
    const QString inner = raw.mid(1, raw.size() - 2);
    for (qsizetype i = 0; i < inner.size(); ++i) {
        // The character after a backslash is taken as it is: \" gives a quote and \n gives the
        // letter n, not a line break. A backslash at the very end stays.
        if (inner.at(i) == u'\\' && i + 1 < inner.size())
            ++i;
        value.append(inner.at(i));
    }
    return value;
}

} // namespace

std::optional<int> architectureCodeForMachine(const QString &machine)
{
    // Anchored to the whole name, so "i686" gives 10 while "i686-pc" matches nothing.
    static const QRegularExpression x86(QStringLiteral("^(i[3-6]86|x86_64|amd64|x86)$"));
    static const QRegularExpression powerPc(
        QStringLiteral("^(ppc|ppc64|ppc64le|powerpc|powerpc64|powerpc64le|ppcle)$"));
    const QString name = machine.trimmed().toLower();
    if (x86.match(name).hasMatch())
        return 10;
    if (powerPc.match(name).hasMatch())
        return 2;
    return std::nullopt;
}

QString osReleaseValue(const QByteArray &text, const QString &key)
{
    const QStringList lines = QString::fromUtf8(text).split(u'\n');
    for (const QString &line : lines) {
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(u'#'))
            continue;
        const qsizetype equals = trimmed.indexOf(u'=');
        // The whole text before the first "=" must equal the key, so asking for NAME does not hit
        // PRETTY_NAME. The first match wins.
        if (equals > 0 && trimmed.left(equals) == key)
            return unquoteShellValue(trimmed.mid(equals + 1).trimmed());
    }
    return QString();
}

QHash<QString, QString> keyValueLines(const QByteArray &text)
{
    QHash<QString, QString> values;
    const QStringList lines = QString::fromUtf8(text).split(u'\n', Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        const qsizetype equals = line.indexOf(u'=');
        // Splits at the first "=", so "a=b=c" gives "b=c" for "a". A repeated key keeps its last
        // value, and a line without a key is skipped.
        if (equals > 0)
            values.insert(line.left(equals).trimmed(), line.mid(equals + 1).trimmed());
    }
    return values;
}

bool isGraphicalSessionType(const QString &type)
{
    return type == u"x11" || type == u"wayland" || type == u"mir";
}

} // namespace Platform
