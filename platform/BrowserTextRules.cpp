/*
 * Picks the default browser's name, its bundle path and the system version out of text printed by
 * system tools. HandlerLine() chooses the line from which BrowserNameFromHandlerLine() takes a
 * name, and the bundle functions search for such a name with ".app" after it. Nothing is
 * remembered between calls; the folder check comes in as a function.
 */
#include "BrowserTextRules.h"

#include <QRegularExpression>

QString HandlerLine(const QStringList &lines)
{
    static const QString schemeMark = QStringLiteral("LSHandlerURLScheme = http");
    static const QString roleMark = QStringLiteral("LSHandlerRoleAll");
    QString previous;
    for (const QString &line : lines) {
        // When the very first line has the scheme but not the role, previous is still null and the
        // result is empty.
        if (line.contains(schemeMark))
            return line.contains(roleMark) ? line : previous;
        previous = line;
    }
    return QString();
}

std::optional<QString> BrowserNameFromHandlerLine(const QString &handlerLine)
{
    if (handlerLine.isEmpty())
        return QString();
    if (!handlerLine.contains(QStringLiteral("LSHandlerRoleAll")))
        return std::nullopt;
    QString marked = handlerLine;
    // Quotes become asterisks, so section 1 is the text between the first two: "com.apple.safari"
    // in quotes gives com.apple.safari, and its last piece is safari.
    marked.replace(u'"', u'*');
    const QString identifier = marked.section(u'*', 1, 1);
    const QStringList pieces = identifier.split(u'.', Qt::SkipEmptyParts);
    return pieces.isEmpty() ? QString() : pieces.last();
}

QString NormaliseBrowserName(const QString &name)
{
    static const QRegularExpression digitsAndDots(QStringLiteral("[0-9.]"));
    QString normal = name;
    normal.remove(digitsAndDots);
    // The test is case-sensitive and runs after the digits are gone: "chrome" becomes "Google
    // Chrome", but "Chrome" is returned as it is.
    if (normal.contains(QStringLiteral("explorer")))
        return QStringLiteral("Internet Explorer");
    if (normal.contains(QStringLiteral("chrome")))
        return QStringLiteral("Google Chrome");
    return normal;
}

QStringList BundlePathsFromRegisterDump(const QByteArray &dump, const QString &browserName)
{
    // Greedy, so the path runs from the first "/" to the last mention of the
    // bundle; the dot before "app" stands for any one character.
    const QRegularExpression bundlePath(
        QStringLiteral("/.*") + QRegularExpression::escape(browserName) + QStringLiteral(".app"));
    QStringList paths;
    bool afterBundleLine = false;
    const QList<QByteArray> lines = dump.split('\n');
    for (const QByteArray &raw : lines) {
        const bool bundleLine = raw.startsWith("bundle");
        if (bundleLine || afterBundleLine) {
            const QRegularExpressionMatch match = bundlePath.match(QString::fromUtf8(raw));
            if (match.hasMatch())
                paths.append(match.captured());
        }
        // Depends on how the line starts, not on whether it matched, so the line after a bundle
        // line is tried even when both hold a path. Both are then listed, in dump order.
        afterBundleLine = bundleLine;
    }
    return paths;
}

QString ChooseBundlePath(const QStringList &paths, const QString &browserName,
    const std::function<bool(const QString &)> &isDirectory)
{
    const QString bundle = browserName + QStringLiteral(".app");
    for (const QString &path : paths) {
        // The folder check comes last, so it is asked only about paths that passed both name
        // tests.
        if (path.contains(bundle, Qt::CaseInsensitive)
            && !path.contains(QStringLiteral(".Trash"), Qt::CaseInsensitive) && isDirectory(path))
            return path;
    }
    return QString();
}

QByteArray ProductVersionLines(const QByteArray &swVersOutput)
{
    QByteArray kept;
    const QList<QByteArray> lines = swVersOutput.split('\n');
    for (const QByteArray &line : lines) {
        // The split removed the newline; it is put back because VersionFromProductVersionText()
        // looks for it to find the end of the first line.
        if (line.contains("ProductVersion"))
            kept += line + '\n';
    }
    return kept;
}

QString VersionFromProductVersionText(const QByteArray &text)
{
    if (text.isEmpty())
        return QString();
    const QString firstLine = QString::fromUtf8(text.left(text.indexOf('\n')));
    const QStringList pieces = firstLine.split(u':', Qt::SkipEmptyParts);
    return pieces.size() >= 2 ? pieces.at(1).trimmed() : QString();
}

bool WantsBundlePath(const QString &osVersion)
{
    // Deliberately a plain substring test: 10.10.6 asks for the path as well.
    return osVersion.contains(QStringLiteral("10.6"));
}

bool PowerPCFlagFor(std::optional<int> architectureCode, bool current)
{
    // An empty optional equals no number, so a missing answer falls through to the current flag.
    if (architectureCode == 1 || architectureCode == 2)
        return true;
    if (architectureCode == 10)
        return false;
    return current;
}
