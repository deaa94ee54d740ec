#pragma once

#include "output/OutputFormats.h"

#include <QByteArray>
#include <QString>

// What a run may replace. Every output carries a marker that says Mailferry
// wrote it and in which format (OutputFormatInfo::markerPath); only such an
// output of the same format, or nothing, is ever replaced, and never the mail
// folder or a folder that holds it.

// A real folder (not a link) whose marker is a regular file of exactly the
// format's marker bytes: "Contents/PkgInfo" holding "rge OPIM" for the
// archive, ".mailferry-output" holding "mbox\n" or "maildir\n" for the folders.
bool IsMailferryOutput(const QByteArray &path, OutputFormat format);

// Nothing there yet, or a Mailferry output of the format.
bool IsReplaceableOutput(const QByteArray &path, OutputFormat format);

// Why the output at outputPath must not be written, or an empty string:
// anything of that name that is not a Mailferry output of the format, and an
// output path that is the mail folder, a folder above it or a folder that
// holds it further down (compared by device and inode, so that no link, bind
// mount or second spelling hides it).
QString CheckOutput(const QByteArray &mailFolder, const QByteArray &outputPath, OutputFormat format);
