#pragma once

#include <QString>

#include <optional>

// What the About dialog shows for the operating system. An absent part leaves
// the label at its ":" placeholder.
struct OsDescription
{
    std::optional<QString> name;
    std::optional<QString> version;
};

// For systems that answer the version query with the version packed into
// hexadecimal digits (0x1058 is 10.5.8) and a separate patch-level query
// (11 turns 0x1049 into 10.4.11). Either query may fail.
OsDescription describePackedVersion(std::optional<quint32> packed, std::optional<quint32> patchLevel);

// The two steps of the above, kept apart for their own use.
QString packedVersionDigits(std::optional<quint32> packed);
QString formatPackedVersion(const QString &digits, std::optional<quint32> patchLevel);

// For systems that name themselves, as a Linux distribution does in
// os-release. An empty name or version shows the placeholder.
OsDescription describeNamedSystem(const QString &name, const QString &version);
