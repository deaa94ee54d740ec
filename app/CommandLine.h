#pragma once

#include <QStringList>
#include <optional>

// The application takes no arguments of its own beyond --help and --version.
// Both answer before the application object exists, so they work without a
// display (in a terminal over SSH, in a package build).

// Prints the help or the version when the command line asks for either and
// returns the exit status; returns nothing when the window should open.
std::optional<int> AnswerCommandLine(int argc, char *argv[]);

// After QApplication has taken its own options (-platform, -style, ...):
// anything left is refused with a message on stderr and exit status 2.
std::optional<int> RefuseUnknownArguments(const QStringList &arguments);

// The help text, for a program started as programName.
QString UsageText(const QString &programName);
