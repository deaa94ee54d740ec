#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>

// Every window of the program, built as the program builds it, for the tests
// that go through all of them. Call Prepare once before the first
// window: it gives the program its text face and icons, keeps the browser
// detection to fakes, reads the resources as shipped and writes the version
// line that the update offers show.
namespace EveryWindow {

bool Prepare();

// "agreement", "main window", "progress sheet", "About", "update check",
// "update offer", "major update offer", "download", "download finished",
// "IMAP account", "choose mailboxes", and the message boxes with the longest
// texts: "run finished box", "run stopped box", "certificate box".
QStringList Names();

// The window, not shown yet.
std::unique_ptr<QWidget> Make(const QString &name);

// The widget of that object name in the window, or the window itself for
// an empty name.
QWidget *Find(QWidget *window, const QString &objectName);

} // namespace EveryWindow
