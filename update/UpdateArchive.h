#pragma once

#include "FileError.h"

#include <QByteArray>
#include <QList>
#include <QString>

// Reading the update archive safely. An archive is refused as a whole when any
// of its entries could land outside the folder it is unpacked into: absolute
// names, ".." steps, symbolic links that lead out of the bundle, hard links,
// devices. The maker's packing tool applies the same rules before signing.
namespace UpdateArchive {

// "Mailferry.app": the one top-level folder of the archive that is installed.
extern const char BundleName[];

// The components of an entry name, without "." and empty ones. False for an
// absolute name or one with a ".." component.
bool entryComponents(const QByteArray &name, QList<QByteArray> *components);

// True when a symbolic link at entry (its components) with this target
// resolves inside the bundle, the entry's first component. Only relative
// targets whose ".." steps all come first qualify: a ".." behind a name could
// climb out through another link even when the text looks harmless.
bool linkStaysInside(const QList<QByteArray> &entry, const QByteArray &target);

// Unpacks the BundleName folder of the ZIP archive open in fd into folder,
// keeping permissions and modification times; other top-level entries are
// passed over. folder must be a real, canonical path. On failure *error says
// why; what was unpacked so far stays for the caller to remove.
bool extractBundle(int fd, const QString &folder, FileError *error);

} // namespace UpdateArchive
