#pragma once

#include <QString>

#include <functional>

// "Show in Files": the file manager opens the folder that holds path, with
// path selected, where it answers org.freedesktop.FileManager1 on the session
// bus (Files, Dolphin, Nemo, Caja, Thunar and others); else the folder that
// holds path opens with the system's opener, and a failure there is said in
// a box (OpenUrlWithSystem). It returns at once: the file manager answers later.
void ShowInFiles(const QString &path);

// Test seam: the next calls hand the path to shower instead, and nothing
// opens; an empty function puts the file manager back.
void SetShowInFilesForTests(std::function<void(const QString &path)> shower);
