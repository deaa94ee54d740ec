#pragma once

#include <QString>

// What the download dialog shows for a progress report: the texts of the
// time and rate labels and the state of the progress bar.
struct DownloadProgress
{
    int barMaximum = 0; // 0 when the length is unknown: a busy bar
    int barValue = 0;
    QString timeElapsed;
    QString transferRate; // empty: the rate label keeps its text

    // done and total in bytes (total 0 when the server sent no length),
    // elapsed in milliseconds since the response header arrived.
    static DownloadProgress describe(qint64 done, qint64 total, qint64 elapsed);
};
