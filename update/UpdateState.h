#pragma once

#include "FileError.h"

#include <QString>
#include <memory>

class QFile;
class QSettings;

// State of the software update that the check, the offer dialogs and the
// download share for the life of the process.

// The version of this build and its kind: the defaults of the settings store
// and what every fetched version is compared with. The version is the
// project's (CMakeLists.txt), the same as in the bundle's Info.plist.
extern const char CurrentVersion[]; // for example "1.0.0.0"
extern const char CurrentInfoType[]; // "Major"

// Where the fetched version file, the downloaded archive and the unpacked
// bundle go: "/var/tmp/Orvane-<uid>/", one folder per account. Tests and
// administrators may name another folder in MAILFERRY_UPDATE_DIR. Always
// ends in "/".
QString UpdateFolder();
extern const char VersionFileName[]; // "Mailferry.txt"
extern const char UpdateArchiveName[]; // "Mailferry.zip"

// UpdateFolder + VersionFileName.
QString VersionFilePath();

// The product's folder on the update server, always ending in "/". The
// environment variable MAILFERRY_UPDATE_URL overrides the built-in address.
QString UpdateBaseUrl();
extern const char DefaultUpdateBaseUrl[];

// What the last check that found an update saw. Each field is zero-filled
// and holds at most 31 Latin-1 characters followed by a zero.
struct PendingUpdateRecord
{
    char type[32]; // "Major" or "Minor"
    char version[32]; // the fetched version line, trimmed
    char title[32]; // "Major Update" or "Minor Update"
};
extern PendingUpdateRecord PendingUpdate;
// True once a check found an update; false again when a check fails.
extern bool UpdateAvailable;
// Why the last check failed; empty when it had an answer from the server.
extern QString UpdateCheckFailure;

// Fills all three fields of PendingUpdate. Returns false, leaving the record
// untouched, when a text does not fit in 31 Latin-1 characters.
bool SetPendingUpdate(const QString &type, const QString &version, const QString &title);

// The update settings store: the installed version survives here across runs.
// Opened afresh for every use and closed when the returned object goes.
extern const char UpdateSettingsOrganization[]; // "apple"
extern const char UpdateSettingsApplication[]; // "Mailferry.db"
extern const char VInfoTypeKey[]; // "VInfoType"
extern const char VNoKey[]; // "VNo"
extern const char VUpdateKey[]; // "VUpdate"
std::unique_ptr<QSettings> UpdateSettingsStore();
// The store's own file, which the program tests for and removes directly.
QString UpdateSettingsFilePath();

// Writes the build's defaults for "VInfoType" and "VNo"; "VUpdate" is kept.
void InitUpdateSettings();
// Runs InitUpdateSettings when the store's file does not exist yet.
void InitUpdateSettingsIfMissing();

// The first line of the saved version file as stored (not trimmed); empty
// when the file cannot be read.
QString ReadVersionLine();

// Creates UpdateFolder when missing (private to this account) and checks
// that it is a real folder owned by this account, not a link someone else
// left in /var/tmp. Nothing may be written there when this fails; then
// *error, when given, says why.
bool PrepareUpdateFolder(FileError *error = nullptr);
// Removes whatever entry has this name, then creates the file exclusively
// (never through a symbolic link) and opens it for reading and writing.
bool OpenFreshFile(QFile &file, const QString &path);
// Writes all of data straight to the open file's descriptor. On failure
// *error names the file and the system's reason (a full disk, say).
bool WriteFully(QFile &file, const QByteArray &data, FileError *error);
