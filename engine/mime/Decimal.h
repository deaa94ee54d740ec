#pragma once

#include <QByteArrayView>
#include <QtGlobal>
#include <optional>

// The value of a string of decimal digits and nothing else, at most maxDigits
// of them (19 fit a qint64 and a quint64); nothing for anything else.
inline std::optional<quint64> ParseDecimal(QByteArrayView digits, qsizetype maxDigits = 19)
{
    if (digits.isEmpty() || digits.size() > qMin<qsizetype>(maxDigits, 19))
        return std::nullopt;
    quint64 value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + quint64(c - '0');
    }
    return value;
}
