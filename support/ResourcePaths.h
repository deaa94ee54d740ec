#pragma once

#include <QString>

// The bundle's Resources folder (no trailing "/") and the links file inside it.
// Both are set once at start-up, before any window exists, and only read later.
extern QString ResourcesPath;
extern QString LinksFilePath;

// Computes both from the program's own folder, Contents/MacOS in the bundle:
// the Resources folder is its sibling. Needs a QCoreApplication.
void InitResourcePaths();
