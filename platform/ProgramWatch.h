#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

namespace Platform {

// Called on the event loop of the thread that started a program for the user
// (a browser, the system's URL opener) when that program ends with a failure
// soon after its start: a failure that the user would otherwise never see.
using FailureNotice = std::function<void()>;

// How long after its start a program's failure still counts as not having
// opened what it was given. A browser the user closes later is none of our
// business, whatever it exits with.
constexpr int StartFailureWindowMs = 5000;

// Starts program with the arguments in a session of its own (no shell, input
// from /dev/null) and does not wait for it. False when it cannot be started.
// While an event loop runs, the program is watched: onFailure runs when it
// exits with a status other than 0, or is killed, within the window above;
// it is reaped whenever it ends, so it never lingers as a zombie.
bool startWatched(const QString &program, const QStringList &arguments, FailureNotice onFailure);

// The system's own way of opening a URL; each system's source file answers it.
bool openWithSystemHandler(const QUrl &url, FailureNotice onFailure);

} // namespace Platform
