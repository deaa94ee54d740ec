#pragma once

#include <QString>

class QApplication;

// The bundle's Resources folder for a program that lives in executableFolder
// (Contents/MacOS): its parent, then "Resources". When that folder is missing
// the result stays at the parent (the bundle's Contents folder).
QString ResourcesFolderFor(const QString &executableFolder);

// Sets LinksFilePath and ResourcesPath from the running program's folder.
void ComputeResourcePaths();

// Everything after the application object exists: the paths, the agreement
// gate, the splash and the main window, then the event loop. Returns the
// process exit code.
int StartMailferry(QApplication &app);
