#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <optional>

// The text the system answers in, read by pure functions so that every rule
// can be tried on a table of answers.
namespace Platform {

// Machine name as uname reports it ("x86_64", "i686", "ppc64le", ...) to the
// processor-architecture answer: 10 for x86, 2 for PowerPC, nullopt otherwise.
std::optional<int> architectureCodeForMachine(const QString &machine);

// One value of an os-release file, unquoted and unescaped; empty when the key
// is missing.
QString osReleaseValue(const QByteArray &text, const QString &key);

// "Key=value" lines, as "loginctl show-session" prints them.
QHash<QString, QString> keyValueLines(const QByteArray &text);

// Whether a logind session type is one of a graphical desktop.
bool isGraphicalSessionType(const QString &type);

} // namespace Platform
