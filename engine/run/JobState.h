#pragma once

#include "output/OutputFormats.h"

#include <QString>
#include <atomic>

// Job state shared by the user interface thread and the conversion worker.
// The flags are plain atomic booleans (no read-modify-write is ever needed);
// the two paths are written on the user interface thread only while the
// worker thread is not running, so the worker reads them without a lock.

extern std::atomic<bool> ConversionRunning;
extern std::atomic<bool> StopRequested;
extern std::atomic<bool> AbortRequested;

// The Apple Mail folder to convert, without a trailing "/".
extern QString MailFolderPath;
// The destination as the save dialog returned it; ".rge" is added when missing.
extern QString ArchivePath;
// The format the next run writes; set like the two paths.
extern OutputFormat ConversionFormat;
