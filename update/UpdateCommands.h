#pragma once

class QCheckUpdate;
class QWidget;

// What the main window does about updates. The window calls
// InitUpdateSettingsIfMissing() (UpdateState.h) and then
// StartSilentUpdateCheck() while it is built, and CheckForUpdatesOnRequest()
// from its "Check for Updates..." menu entry.

// Starts a silent check with the window as parent. The check object stays a
// hidden child of the window.
QCheckUpdate *StartSilentUpdateCheck(QWidget *window);

// Nothing while a conversion runs. After a check that found an update, asks
// the server again; otherwise says there is nothing new, without asking it.
void CheckForUpdatesOnRequest(QWidget *window);
