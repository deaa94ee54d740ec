#pragma once

#include <QString>
#include <atomic>

// Job state shared by the user interface thread and the conversion worker.
// The flags are plain atomic booleans (no read-modify-write is ever needed);
// the two paths are written on the user interface thread only while the
// worker thread is not running, so the worker reads them without a lock.
// What a run writes to (a format and a path, or a mail account) is not kept
// here: it travels with the run (QMessageSavingThread::StartConversion).

extern std::atomic<bool> ConversionRunning;
extern std::atomic<bool> StopRequested;
extern std::atomic<bool> AbortRequested;

// The Apple Mail folder to convert, without a trailing "/".
extern QString MailFolderPath;
// The path the save dialog returned, exactly as it returned it; the run's
// destination is made from it (".rge" is added when missing).
extern QString ArchivePath;
