#pragma once

#include "FileError.h"
#include "OutputFormat.h"

#include <QByteArray>
#include <QString>

// Where a package goes. It is built under a hidden name beside its place and
// put there when the run ends, so that a run that dies or fails leaves the
// earlier package as it was, and never a package that only looks complete.

// A package a run may replace: a real folder (not a link) whose
// Contents/PkgInfo is a regular file of exactly the 8 bytes "rge OPIM".
bool IsMailferryPackage(const QByteArray &packagePath);

// Why the package at packagePath must not be written, or an empty string:
// anything of that name that is not a Mailferry package, and a package path
// that is the mail folder or a folder above it (compared by device and inode,
// so that no link or second spelling hides it). For the other formats the
// same with a Mailferry output folder of that format (IsMailferryOutput).
QString CheckArchivePackage(
    const QByteArray &mailFolder, const QByteArray &packagePath, OutputFormat format = OutputFormat::Rge);

// What a run may replace: nothing there yet, a Mailferry package, or a
// Mailferry output folder of the same format.
bool IsReplaceableOutput(const QByteArray &path, OutputFormat format);

// The hidden folder ".<name>.rge.mailferry-<random>" a package is built in.
// While it is built, it is locked (flock), so that the next run to the same
// place removes what a killed run left behind and nothing a running one holds.
class StagedPackage
{
public:
    StagedPackage() = default;
    StagedPackage(const StagedPackage &) = delete;
    StagedPackage &operator=(const StagedPackage &) = delete;
    ~StagedPackage() { discard(); }

    // Removes unlocked leftovers beside packagePath, then makes and locks a
    // new hidden folder. False with the reason in *error when it cannot be made.
    // It replaces only an output of the given format.
    bool create(const QByteArray &packagePath, FileError *error, OutputFormat format = OutputFormat::Rge);

    // Puts the folder in place: by rename where there is no package yet, by
    // exchanging the two names over an earlier Mailferry package, whose tree
    // is then removed. Anything else found there meanwhile stays untouched.
    bool install(FileError *error);

    // Removes the hidden folder with everything in it (unless installed).
    void discard();

    QByteArray path() const { return m_staging; }
    // A path as the user knows it: one inside the hidden folder under the
    // final name, any other as it is.
    QByteArray shownPath(const QByteArray &path) const;

private:
    void unlock();

    QByteArray m_final;
    QByteArray m_staging;
    OutputFormat m_format = OutputFormat::Rge;
    int m_lock = -1;
};
