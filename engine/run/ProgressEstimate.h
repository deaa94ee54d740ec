#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

// How far a conversion has come and how long it will still take, worked out
// the same way for the command-line bar and the progress sheet.
struct ProgressEstimate
{
    qint64 done = 0; // never more than total
    qint64 total = 0;
    double fraction = 1.0; // done / total; a run of nothing is complete
    double rate = 0.0; // messages per second; 0 while too early to tell
    std::optional<qint64> secondsLeft; // at the rate so far; none while the rate is unknown
};

// The estimate after elapsedMs of converting. The rate is the average since
// the start; the first fifth of a second is too short to judge.
ProgressEstimate EstimateProgress(qint64 done, qint64 total, qint64 elapsedMs);

// "1:05" or "2:03:07" for a number of seconds.
QString FormatDuration(qint64 seconds);

// "12,345 of 20,000 messages · about 2 min left": the line under the progress
// sheet's bar. The time is left out while it is unknown and once all is done.
QString DescribeProgress(const ProgressEstimate &estimate);

// A count with thousands separators, as the program's texts show numbers.
QString FormatCount(qint64 count);
