#pragma once

#include <QString>

// The user's default web browser, found once while the main window is built,
// and the operations through which every page and link of the program opens.

// Empty when no browser was found; pages then go to the system's URL opener.
extern QString DefaultBrowserName;
// Set from the processor-architecture answer before the detection runs.
extern bool PowerPCArchitecture;

// PowerPC (and 68k) answers set the flag, Intel clears it, anything else
// leaves it as it is.
void SetPowerPCArchitecture();

// Runs once, while the main window is built, and blocks for the tools it
// runs; the answer is the system's (Platform::DefaultBrowser).
void DetectDefaultBrowser();

// Starts the detected browser on the URL, or hands the URL to the system's
// opener when there is none. When the browser or the opener cannot be
// started, or fails right after its start, a box says so and shows the
// address (see OpenFailure.h).
void OpenInDefaultBrowser(const QString &url);
void LaunchBrowser(const QString &url);
void OpenUrlWithSystem(const QString &url);
