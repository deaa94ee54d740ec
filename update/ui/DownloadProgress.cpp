#include "DownloadProgress.h"

#include <QCoreApplication>

#include <climits>

namespace {

constexpr qint64 BytesPerMB = 1048576;

QString megabytes(qint64 bytes)
{
    return QString::number(double(bytes) / BytesPerMB, 'f', 2);
}

} // namespace

DownloadProgress DownloadProgress::describe(qint64 done, qint64 total, qint64 elapsed)
{
    DownloadProgress progress;
    // The bar counts in int: archives beyond 2 GB are shown in coarser units.
    qint64 barDone = done;
    qint64 barTotal = total;
    while (barTotal > INT_MAX || barDone > INT_MAX) {
        barDone >>= 10;
        barTotal >>= 10;
    }
    progress.barMaximum = int(barTotal);
    progress.barValue = int(barDone);

    const qint64 seconds = elapsed / 1000;
    progress.timeElapsed = QCoreApplication::translate("QDownloadApp", "Time Elapsed: ")
        + QString::number(seconds) + QLatin1String(" sec ") + QLatin1String("(") + megabytes(done)
        + QLatin1String(" MB of  ") + megabytes(total) + QLatin1String(" MB copied) ");
    // Whole megabytes only: the rate stays unset until the first megabyte is
    // in, and then moves in steps of 1024 KB divided by the seconds.
    if (seconds != 0) {
        const qint64 rate = (done / BytesPerMB) * 1024 / seconds;
        if (rate > 0)
            progress.transferRate = QCoreApplication::translate("QDownloadApp", "Transfer Rate: ")
                + QString::number(rate) + QLatin1String(" KB/sec ");
    }
    return progress;
}
