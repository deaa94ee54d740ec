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

// Nothing while a conversion runs. For a copy that does not update itself,
// says who brings its updates. After a check that found an update or that
// failed, asks the server again and says what came of it; after a check
// that found nothing, says so without asking the server.
void CheckForUpdatesOnRequest(QWidget *window);
