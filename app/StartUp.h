#pragma once

#include <QString>

class QApplication;

// The folder of agreement text, help pages and links file for a program that
// lives in executableFolder: in a bundle (Contents/MacOS) the parent's
// "Resources", in an installed layout (bin/) the parent's "share/mailferry".
// When neither exists the result stays at the parent (a bundle's Contents).
QString ResourcesFolderFor(const QString &executableFolder);

// Sets LinksFilePath and ResourcesPath from the running program's folder.
void ComputeResourcePaths();

// Everything after the application object exists: the paths, the agreement
// gate, the splash and the main window, then the event loop. Returns the
// process exit code.
int StartMailferry(QApplication &app);
