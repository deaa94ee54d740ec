#include "VersionCompare.h"

std::optional<Version> ParseVersion(const QString &text)
{
    constexpr qsizetype MaxDigits = 9;
    Version version {};
    qsizetype part = 0;
    qsizetype digits = 0;
    for (QChar c : text) {
        if (c == QLatin1Char('.')) {
            if (digits == 0 || ++part == qsizetype(version.size()))
                return std::nullopt;
            digits = 0;
            continue;
        }
        if (c < QLatin1Char('0') || c > QLatin1Char('9') || ++digits > MaxDigits)
            return std::nullopt;
        version[size_t(part)] = version[size_t(part)] * 10 + quint32(c.unicode() - u'0');
    }
    // Catches empty text, a trailing dot and too few numbers: 1.0.0 ends with part at 2, not 3.
    if (digits == 0 || part != qsizetype(version.size()) - 1)
        return std::nullopt;
    return version;
}

UpdateKind CompareVersions(const QString &fetched, const QString &current)
{
    const std::optional<Version> offered = ParseVersion(fetched);
    const std::optional<Version> running = ParseVersion(current);
    if (!offered || !running || *offered <= *running)
        return UpdateKind::None;
    return offered->at(0) > running->at(0) ? UpdateKind::Major : UpdateKind::Minor;
}
