#pragma once

#include "FileError.h"

#include <QByteArray>

#include <functional>

// Copying and removing folder trees with the program's own file operations,
// never through a shell. Symbolic links are copied as links and never
// followed.
namespace TreeCopy {

// Copies everything inside the folder source into the existing empty folder
// target, then gives target the permissions and times of source. Files keep
// their permission bits (the executable ones too) and modification times.
// beforeEntry runs before each entry is copied; when it returns false the
// copy stops there and fails. What was copied so far stays for the caller.
bool copyFolder(const QByteArray &source, const QByteArray &target, const std::function<bool()> &beforeEntry,
    FileError *error);

// Removes whatever is at path: a folder with everything inside, or a file or
// link. A path that does not exist counts as removed.
bool removeEntry(const QByteArray &path, FileError *error);

} // namespace TreeCopy
