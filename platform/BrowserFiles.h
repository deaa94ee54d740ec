#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// The machine-wide files in which the browser detection keeps the tools'
// output between running them and reading it: "browser", "browserPath" and
// "TempFile" in /var/tmp (Platform::SharedTempFolder).
namespace BrowserFiles {

QString preferencesDump();
QString bundlePaths();
QString versionLine();

// Writes the output into a file created anew at path and reads it back.
// nullopt when the file could not be made or read: a file of that name that
// somebody else left there is never taken for our own output.
std::optional<QByteArray> captureAndReadBack(const QString &path, const QByteArray &output);

QStringList lines(const QByteArray &text);

} // namespace BrowserFiles
