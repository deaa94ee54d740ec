#pragma once

#include <QString>

// The application bundle's Resources folder (no trailing "/") and the links
// file in it. Set once at start-up, before any window exists; every reader of
// a resource file goes through these two.
extern QString ResourcesPath;
extern QString LinksFilePath;
