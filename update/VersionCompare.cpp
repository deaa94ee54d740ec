#include "VersionCompare.h"

namespace {

int digitAt(const QString &version, qsizetype position)
{
    if (position >= version.size())
        return 0;
    const char16_t c = version.at(position).unicode();
    return (c >= u'0' && c <= u'9') ? int(c - u'0') : 0;
}

} // namespace

UpdateKind CompareVersions(const QString &fetched, const QString &current)
{
    for (qsizetype position : { 0, 2, 4, 6 }) {
        if (digitAt(fetched, position) > digitAt(current, position))
            return position == 0 ? UpdateKind::Major : UpdateKind::Minor;
    }
    return UpdateKind::None;
}
