/*
 * Turns messages done, messages in all and milliseconds passed into progress figures, and those
 * figures into English text. The arithmetic happens once in EstimateProgress, and DescribeProgress
 * only words its result. No state is kept between calls.
 */
#include "run/ProgressEstimate.h"

#include <QCoreApplication>
#include <QLocale>

#include <cmath>

namespace {

constexpr qint64 RateSettlesMs = 200;

QString tr(const char *text)
{
    return QCoreApplication::translate("ProgressEstimate", text);
}

QString timeLeft(qint64 seconds)
{
    if (seconds < 60)
        return tr("less than a minute left");
    // Rounds to the nearest minute, so 89 seconds give 1 and 90 give 2. From 3570 seconds on this
    // reaches 60 and falls through to the hour form, "about 1 h left".
    const qint64 minutes = (seconds + 30) / 60;
    if (minutes < 60)
        return tr("about %1 min left").arg(minutes);
    const qint64 hours = minutes / 60;
    if (minutes % 60 == 0)
        return tr("about %1 h left").arg(hours);
    return tr("about %1 h %2 min left").arg(hours).arg(minutes % 60);
}

} // namespace

ProgressEstimate EstimateProgress(qint64 done, qint64 total, qint64 elapsedMs)
{
    ProgressEstimate estimate;
    estimate.total = qMax<qint64>(total, 0);
    // total is clamped first because qBound needs an upper limit of at least 0.
    estimate.done = qBound<qint64>(0, done, estimate.total);
    if (estimate.total > 0)
        estimate.fraction = double(estimate.done) / double(estimate.total);
    // Both conditions keep the rate above 0, so neither division is by zero. With 50 of 200 done
    // in 10000 ms the rate is 5, which leaves 30 seconds.
    if (elapsedMs > RateSettlesMs && estimate.done > 0) {
        estimate.rate = double(estimate.done) * 1000.0 / double(elapsedMs);
        estimate.secondsLeft = qint64(double(estimate.total - estimate.done) / estimate.rate + 0.5);
    }
    return estimate;
}

QString FormatDuration(qint64 seconds)
{
    const qint64 hours = seconds / 3600;
    // Minutes wrap only beside an hour: 3599 gives "59:59", 3600 "1:00:00".
    const qint64 minutes = hours ? (seconds / 60) % 60 : seconds / 60;
    const QString tail = QStringLiteral("%1:%2")
                             .arg(minutes, hours ? 2 : 1, 10, QLatin1Char('0'))
                             .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return hours ? QStringLiteral("%1:%2").arg(hours).arg(tail) : tail;
}

QString FormatCount(qint64 count)
{
    // The program speaks English, so its numbers do too, whatever the locale.
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(count);
}

QString DescribeProgress(const ProgressEstimate &estimate)
{
    QString text = (estimate.total == 1 ? tr("%1 of %2 message") : tr("%1 of %2 messages"))
                       .arg(FormatCount(estimate.done), FormatCount(estimate.total));
    if (estimate.secondsLeft && estimate.done < estimate.total)
        text += QStringLiteral(" \u00b7 ") + timeLeft(*estimate.secondsLeft);
    return text;
}
