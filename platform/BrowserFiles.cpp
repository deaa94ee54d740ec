/*
 * Passes tool output through fixed files in the shared temporary folder and cuts text into lines.
 */
#include "BrowserFiles.h"

#include "Platform.h"

#include <QFile>

namespace BrowserFiles {

QString preferencesDump()
{
    return Platform::SharedTempFolder() + QStringLiteral("/browser");
}

QString bundlePaths()
{
    return Platform::SharedTempFolder() + QStringLiteral("/browserPath");
}

QString versionLine()
{
    return Platform::SharedTempFolder() + QStringLiteral("/TempFile");
}

std::optional<QByteArray> captureAndReadBack(const QString &path, const QByteArray &output)
{
    // A failed write returns before the open, so older content at that path is not handed back.
    if (!Platform::writeFreshFile(path, output))
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

QStringList lines(const QByteArray &text)
{
    // "a\r\nb\n" splits into "a\r", "b" and an empty piece; the last is dropped and the "\r"
    // chopped, leaving "a" and "b". Empty text gives an empty list.
    QStringList result = QString::fromUtf8(text).split(u'\n');
    if (!result.isEmpty() && result.last().isEmpty())
        result.removeLast();
    for (QString &line : result) {
        if (line.endsWith(u'\r'))
            line.chop(1);
    }
    return result;
}

} // namespace BrowserFiles
