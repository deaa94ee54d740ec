#pragma once

#include "CheckedFile.h"
#include "FileError.h"
#include "output/OutputFormats.h"

#include <QByteArray>
#include <QString>

// Where an output goes. It is built under a hidden name beside its place and
// put there when the run ends, so that a run that dies or fails leaves the
// earlier output as it was, and never an output that only looks complete.

// Where a stopped run puts its output when an earlier one of that name is
// kept: "<name> (stopped 2026-12-17 22.30)", before the ".rge" of an archive;
// from the second attempt on " 2", " 3"... after the parenthesis.
QByteArray StoppedOutputPath(
    const QByteArray &outputPath, OutputFormat format, const QByteArray &stamp, int attempt = 1);

// The longest output name (its last component, in bytes) a run accepts: the
// hidden names it is built under, and the name a stopped run puts it under,
// add up to 30 bytes to it and must stay within the file system's 255.
constexpr int LongestOutputName = 225;

// Seams for the tests of the fallback that file systems without
// RENAME_EXCHANGE get.
namespace StagingForTesting {
extern bool noExchange; // act as if the file system could not exchange two names
extern void (*betweenRenames)(); // called after the earlier output stepped aside
} // namespace StagingForTesting

// The hidden folder ".<name>.rge.mailferry-<random>" an output is built in.
// While it is built, it is locked (flock), so that the next run to the same
// place removes what a killed run left behind and nothing a running one holds.
class StagedOutput
{
public:
    StagedOutput() = default;
    StagedOutput(const StagedOutput &) = delete;
    StagedOutput &operator=(const StagedOutput &) = delete;
    ~StagedOutput() { discard(); }

    // Removes unlocked leftovers beside outputPath, then makes and locks a
    // new hidden folder. False with the reason in *error when it cannot be made.
    // It replaces only an output of the given format. An earlier output that
    // a run killed inside the fallback left aside ("-old") with nothing at
    // outputPath goes back in place first.
    bool create(const QByteArray &outputPath, FileError *error, OutputFormat format = OutputFormat::Rge);

    // Puts the folder in place: by rename where there is no output yet, by
    // exchanging the two names over an earlier Mailferry output, whose tree
    // is then removed. Anything else found there meanwhile stays untouched.
    // With keepEarlier (a stopped run) an earlier output of that name stays
    // as it is and this one goes beside it, under StoppedOutputPath().
    bool install(FileError *error, bool keepEarlier = false);
    // Where install() put the folder.
    QByteArray installedPath() const { return m_installed; }
    // The earlier output that install() replaced but could not remove: why,
    // and where its copy stays; empty when there was none.
    QString oldCopyLeft() const { return m_oldCopyLeft; }

    // Removes the hidden folder with everything in it (unless installed).
    void discard();

    // A folder no removal here touches, whatever the checks before said:
    // the mail folder. install() reports an earlier output it was found in.
    void keepFolder(const QByteArray &folder);

    QByteArray path() const { return m_staging; }
    // A path as the user knows it: one inside the hidden folder under the
    // final name, any other as it is.
    QByteArray shownPath(const QByteArray &path) const;

private:
    bool installBeside(FileError *error);
    void finishInstall(const QByteArray &where);
    void removeOld(const QByteArray &old);
    void unlock();

    QByteArray m_final;
    QByteArray m_installed;
    QString m_oldCopyLeft;
    QByteArray m_staging;
    OutputFormat m_format = OutputFormat::Rge;
    int m_lock = -1;
    FileIO::KeptFolder m_keep;
};
