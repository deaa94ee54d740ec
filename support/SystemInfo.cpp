#include "SystemInfo.h"

namespace {

// Only an answer of four or more hexadecimal digits has the major, minor and
// bugfix form that names the system; shorter ones are still formatted.
constexpr quint32 LastUnnamedPackedVersion = 0xFFF;

std::optional<QString> nonEmpty(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

} // namespace

QString packedVersionDigits(std::optional<quint32> packed)
{
    if (!packed)
        return QString();
    return QString::number(*packed, 16);
}

QString formatPackedVersion(const QString &digits, std::optional<quint32> patchLevel)
{
    // "1049" is 10, 4 and a bugfix digit that stops at 9; the patch level,
    // when there is one, carries the real bugfix number.
    const QString last = patchLevel ? QString::number(*patchLevel) : digits.right(1);
    return digits.left(2) + QLatin1Char('.') + digits.mid(2, 1) + QLatin1Char('.') + last;
}

OsDescription describePackedVersion(std::optional<quint32> packed, std::optional<quint32> patchLevel)
{
    OsDescription description;
    if (packed && *packed > LastUnnamedPackedVersion)
        description.name = QStringLiteral("MAC OS X");
    description.version = formatPackedVersion(packedVersionDigits(packed), patchLevel);
    return description;
}

OsDescription describeNamedSystem(const QString &name, const QString &version)
{
    return OsDescription { nonEmpty(name.trimmed()), nonEmpty(version.trimmed()) };
}
