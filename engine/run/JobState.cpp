/*
 * Holds the single definitions of the shared job state: flags start false, paths empty.
 */
#include "run/JobState.h"

std::atomic<bool> ConversionRunning { false };
std::atomic<bool> StopRequested { false };
std::atomic<bool> AbortRequested { false };

QString MailFolderPath;
QString ArchivePath;
