#pragma once

#include <QtGlobal>

// Dates of the Gregorian calendar (extended before 1582) as days since
// 1970-01-01, and back: plain arithmetic, for the dates of every message a
// run writes. Years from 1 to 9999, as an mbox "From " line can show them.
namespace Calendar {

// 0001-01-01 00:00:00 and 9999-12-31 23:59:59 UTC: the first and the last
// second an mbox "From " line can show.
constexpr qint64 FirstSecond = -62135596800;
constexpr qint64 LastSecond = 253402300799;

struct Date
{
    int year;
    int month; // 1 to 12
    int day; // 1 to 31
};

constexpr bool isLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

constexpr int daysInMonth(int year, int month)
{
    constexpr int days[] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

// Whether the date exists; there is no year 0.
constexpr bool isValid(int year, int month, int day)
{
    return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1
        && day <= daysInMonth(year, month);
}

// Days since 1970-01-01 of a valid date. Years are counted from March, so
// that the leap day is the last day of its year.
constexpr qint64 daysSince1970(const Date &date)
{
    const int year = date.month <= 2 ? date.year - 1 : date.year;
    const int era = year / 400; // year >= 0
    const int yearOfEra = year - era * 400;
    const int dayOfYear = (153 * (date.month > 2 ? date.month - 3 : date.month + 9) + 2) / 5 + date.day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return qint64(era) * 146097 + dayOfEra - 719468;
}

// The date of a day since 1970-01-01, for days from year 1 on.
constexpr Date dateOf(qint64 days)
{
    days += 719468;
    const qint64 era = days / 146097;
    const int dayOfEra = int(days - era * 146097);
    const int yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int shiftedMonth = (5 * dayOfYear + 2) / 153; // 0 is March
    const int day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
    const int month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
    const int year = int(yearOfEra + era * 400) + (month <= 2 ? 1 : 0);
    return { year, month, day };
}

// 0 for Monday to 6 for Sunday (1970-01-01 was a Thursday).
constexpr int weekdayOf(qint64 days)
{
    return int(((days + 3) % 7 + 7) % 7);
}

// The day since 1970-01-01 that holds a second since then, also before 1970.
constexpr qint64 dayOfSecond(qint64 seconds)
{
    return seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
}

} // namespace Calendar
