#pragma once

#include "FileError.h"

#include <QByteArray>
#include <QString>

// Packs an application bundle folder into a ZIP archive that holds it as
// "Mailferry.app" at its top level, whatever the folder's own name. Entries
// keep their permission bits and modification times; symbolic links stay
// links. A link that leads out of the bundle, or a special file, is refused:
// the program would refuse the archive.
bool PackBundle(const QString &bundleFolder, QByteArray *zip, FileError *error);
