#pragma once

class QCheckUpdate;
class QWidget;

// What the main window does about updates. The window calls
// InitUpdateSettingsIfMissing() (UpdateState.h) and then
// StartSilentUpdateCheck() while it is built, and CheckForUpdatesOnRequest()
// from its "Check for Updates..." menu entry.

// Starts a silent check with the window as parent. The check object stays a
// hidden child of the window. Nothing (and no check) when this copy does not
// update itself (SelfUpdate.h).
QCheckUpdate *StartSilentUpdateCheck(QWidget *window);

// Nothing while a conversion runs. When the bundle on disk was updated since
// the program started, says that a restart brings the new version, and asks
// nothing. For a copy that does not update itself, says who brings its
// updates. Otherwise asks the server every time, whatever an earlier check
// found (the server may have a new version by now), and says what came of it;
// a check still under way (the start-up one) is the one asked and is not
// started twice.
void CheckForUpdatesOnRequest(QWidget *window);
