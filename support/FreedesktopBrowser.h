#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Finds the desktop user's default web browser through the freedesktop
// defaults (xdg-settings, else mimeapps.list) and the browser's desktop
// entry. The answer is the browser's executable, started with a page's URL as
// its one argument, so that help pages open in the browser and not in
// whatever program claims .htm files.

// The desktop file id xdg-settings printed ("firefox-esr.desktop"); empty
// when the output names none.
QString DesktopIdFromSettingsOutput(const QByteArray &output);

// The desktop ids a mimeapps.list gives as defaults for a MIME type, in order.
QStringList DefaultHandlersFromMimeApps(const QByteArray &text, const QString &mimeType);

// The Exec line of a desktop entry, split into arguments as the desktop entry
// rules quote them. Field codes stay as arguments of their own ("%u").
QStringList DesktopEntryCommand(const QByteArray &entry);

// The program of a command that takes the URL as its one argument; empty
// when the command needs other arguments, which a URL alone cannot supply.
QString ProgramTakingUrl(const QStringList &command);

// The executable of the default browser as an absolute path, or empty.
QString FindFreedesktopBrowser();
