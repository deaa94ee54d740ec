#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include "ProgramWatch.h"

#include <functional>
#include <optional>

// What the program asks of the operating system. One source file per system
// answers it; everything else in the program stays free of system calls.
namespace Platform {

// The user of the active graphical session, else the account running the
// program; "root" for the superuser. Empty when neither can be had.
QString ConsoleUserName();

// The home folder of an account as the account database gives it; empty
// when there is no such account.
QString HomeFolderOf(const QString &user);

// The machine's host name; nullopt when it has none (an empty name).
std::optional<QString> LocalHostName();

// The processor-architecture answer: 10 for x86 and x86-64, 2 for PowerPC,
// nullopt for anything else.
std::optional<int> SystemArchitectureCode();

// For the About dialog: "Debian GNU/Linux" and "12", for example.
QString OperatingSystemName();
QString OperatingSystemVersion();

// Whether buttons and read-only text fields must be given Tab focus. The
// forms give them click focus, the Mac's default, where the user's Full
// Keyboard Access setting decides whether Tab reaches them; a system without
// that setting would leave them out of the Tab chain.
bool ControlsNeedTabFocus();

// Opens a URL with the handler the system associates with it. An invalid URL
// opens nothing. Returns whether the system accepted the request; when the
// opener fails soon afterwards (it found no program for the URL), onFailure
// runs later (see startWatched).
bool openUrl(const QUrl &url, FailureNotice onFailure = {});

// Starts a program with an argument list and does not wait for it; no shell
// is involved, so every argument reaches the program as it is. False when it
// cannot be started; onFailure as for openUrl.
bool startProgram(const QString &program, const QStringList &arguments, FailureNotice onFailure = {});

// Starts the named browser on a URL: the program gets the URL as its one
// argument. Goes through startProgram.
bool launchBrowserProgram(const QString &browser, const QString &url, FailureNotice onFailure = {});

struct ToolResult
{
    bool finished = false; // started and ended on its own within the time limit
    int exitCode = -1;
    QByteArray output; // standard output only
};

// Runs a tool synchronously with an argument list and captures its standard
// output; its error output is discarded.
ToolResult runTool(const QString &program, const QStringList &arguments, int timeoutMs = 30000);

// Removes whatever entry has this name, then creates the file exclusively
// (never through a symbolic link someone left there) and writes data to it.
bool writeFreshFile(const QString &path, const QByteArray &data);

// Removes a file of that name if there is one; a failure is ignored.
void removeFile(const QString &path);

// The machine-wide folder that holds the program's fixed-name files (the
// browser detection's captures, the agreement marker): "/var/tmp", or the
// absolute path in MAILFERRY_TMP_DIR, which gives each test a folder of its
// own. No trailing "/".
QString SharedTempFolder();

// The user's default web browser as this system keeps it, for starting with
// a page's URL as its one argument; empty when none was found. On Linux the
// executable of the desktop's default web browser (xdg-settings, else
// mimeapps.list, then its desktop entry); on Mac OS X the http handler of
// the console user's Launch Services preferences (on 10.6 the path of its
// application bundle). Runs the system's tools and blocks for them.
QString DefaultBrowser();

// Test seams: every URL opening and every program start of the application
// goes through these, so that no test ever starts a real browser. An empty
// function restores the real behaviour.
using UrlOpener = std::function<bool(const QUrl &)>;
using ProgramStarter = std::function<bool(const QString &program, const QStringList &arguments)>;
void setUrlOpenerForTesting(UrlOpener opener);
void setProgramStarterForTesting(ProgramStarter starter);

} // namespace Platform

using Platform::ConsoleUserName;
using Platform::HomeFolderOf;
using Platform::LocalHostName;
using Platform::OperatingSystemName;
using Platform::OperatingSystemVersion;
using Platform::SystemArchitectureCode;
