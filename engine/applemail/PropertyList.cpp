#include "applemail/PropertyList.h"

#include <QByteArray>
#include <cstring>
#include <limits>

namespace {

constexpr qsizetype MaxDigits = 19; // fits a qint64 and a quint64

QByteArrayView skipBlanks(QByteArrayView text)
{
    qsizetype at = 0;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r'))
        ++at;
    return text.sliced(at);
}

// Where needle first occurs in text, or -1: the list is read for every
// message, and a short text does not repay setting up a search table.
qsizetype find(QByteArrayView text, QByteArrayView needle)
{
    if (text.size() < needle.size())
        return -1; // also no list at all, whose data may be null
    const void *at = ::memmem(text.data(), size_t(text.size()), needle.data(), size_t(needle.size()));
    return at ? static_cast<const char *>(at) - text.data() : -1;
}

// The text of the element right after keyElement ("<key>name</key>"), when
// it is one of the named elements: "<integer>42</integer>" gives "42".
std::optional<QByteArrayView> valueOf(QByteArrayView plist, QByteArrayView keyElement, bool realAllowed)
{
    const qsizetype at = find(plist, keyElement);
    if (at < 0)
        return std::nullopt;
    const QByteArrayView rest = skipBlanks(plist.sliced(at + keyElement.size()));
    static constexpr QByteArrayView elements[][2]
        = { { "<integer>", "</integer>" }, { "<real>", "</real>" } };
    for (const auto &[open, close] : elements) {
        if (open == QByteArrayView("<real>") && !realAllowed)
            break;
        if (!rest.startsWith(open))
            continue;
        const qsizetype end = find(rest, close);
        if (end < 0)
            return std::nullopt;
        return rest.sliced(open.size(), end - open.size()).trimmed();
    }
    return std::nullopt;
}

// Decimal digits only, at most MaxDigits of them.
std::optional<quint64> parseDigits(QByteArrayView digits)
{
    if (digits.isEmpty() || digits.size() > MaxDigits)
        return std::nullopt;
    quint64 value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + quint64(c - '0');
    }
    return value;
}

// An integer, or the whole seconds of a real ("1234.5"), which may be negative.
std::optional<qint64> parseSeconds(QByteArrayView text)
{
    const bool negative = text.startsWith('-');
    if (negative)
        text = text.sliced(1);
    const qsizetype dot = text.indexOf('.');
    if (dot >= 0) {
        for (char c : text.sliced(dot + 1)) {
            if (c < '0' || c > '9')
                return std::nullopt;
        }
        text = text.first(dot);
    }
    const std::optional<quint64> value = parseDigits(text);
    if (!value || *value > quint64(std::numeric_limits<qint64>::max()))
        return std::nullopt;
    return negative ? -qint64(*value) : qint64(*value);
}

} // namespace

StoredProperties ReadStoredProperties(QByteArrayView plist)
{
    StoredProperties properties;
    if (const std::optional<QByteArrayView> flags = valueOf(plist, "<key>flags</key>", false))
        properties.flags = parseDigits(*flags);
    if (const std::optional<QByteArrayView> date = valueOf(plist, "<key>date-received</key>", true))
        properties.dateReceived = parseSeconds(*date);
    return properties;
}
