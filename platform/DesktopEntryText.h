#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The text rules of the freedesktop files the browser detection reads:
// xdg-settings output, mimeapps.list and desktop entries. Pure functions
// over the files' text, built and tested on every system.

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
