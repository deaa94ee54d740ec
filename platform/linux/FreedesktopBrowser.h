#pragma once

#include <QString>

// Finds the desktop user's default web browser through the freedesktop
// defaults (xdg-settings, else mimeapps.list) and the browser's desktop
// entry. The answer is the browser's executable, started with a page's URL as
// its one argument, so that help pages open in the browser and not in
// whatever program claims .htm files. The text rules it uses are in
// DesktopEntryText.h.

// The executable of the default browser as an absolute path, or empty.
QString FindFreedesktopBrowser();
