#pragma once

#include "FileError.h"

#include <QByteArray>
#include <QString>

#include <functional>

// Installs a downloaded update archive in place of the running application.
// Only a Mailferry bundle is ever replaced (SelfUpdate.h says what makes
// one), and only by a newer one: nothing is changed before the archive's
// signature has been verified and its bundle unpacked and found to be the
// offered version. The new bundle is then copied beside the installed one
// and the two are swapped by renaming, so that whatever fails, a complete
// application (the old or the new one) is always in place under the
// installed bundle's own name. Nothing else in the install folder is
// touched, except copies that an earlier, interrupted installation left.
class UpdateInstaller
{
public:
    // The steps in their order. CopyEntry comes once for every file, folder
    // and link of the bundle; MoveNewBundleIn only where the file system
    // cannot exchange two folders in one step.
    enum Step {
        VerifyArchive,
        ExtractArchive,
        RemoveArchive,
        CopyEntry,
        SwapBundles,
        MoveNewBundleIn,
        RemoveOldBundle,
        RemoveUnpackedBundle,
    };

    struct Result
    {
        bool ok = false;
        // True once the new bundle is in place: a later failure only left
        // something behind that should have been removed.
        bool newBundleInstalled = false;
        FileError error;
    };

    // updateFolder receives the unpacked bundle; bundlePath is the installed
    // bundle that the new one replaces, which must carry runningVersion.
    UpdateInstaller(const QString &updateFolder, const QString &bundlePath, const QString &runningVersion);

    // offeredVersion: the version the user accepted; the archive's bundle
    // must carry exactly this one.
    Result install(const QString &archivePath, const QByteArray &signature, const QByteArray &publicKey,
        const QString &offeredVersion);

    // "." + "Mailferry.app.new-" + six characters: the hidden name of the new
    // bundle's copy beside the installed one ("-old" added for the old
    // bundle on its way out).
    static const char StagingPrefix[];

    // Test seam: runs before every step; returning false makes that step fail
    // as a full disk or a lost volume would.
    void setStepHook(std::function<bool(Step)> hook) { m_hook = std::move(hook); }
    // Test seam: pretend the file system cannot exchange two folders.
    void setExchangeSupported(bool supported) { m_exchange = supported; }

private:
    bool checkInstalled();
    bool verifyAndExtract(
        const QString &archivePath, const QByteArray &signature, const QByteArray &publicKey);
    bool checkUnpacked(const QString &offeredVersion);
    void removeLeftovers();
    bool copyBesideInstalled();
    bool swapIn();
    bool swapByTwoRenames();
    bool removeOld();
    bool removeUnpacked();
    bool step(Step step);
    bool fail(const FileError &error);

    QByteArray m_unpacked; // updateFolder + "/Mailferry.app"
    QByteArray m_bundle; // the installed bundle, replaced under its own name
    QString m_runningVersion;
    QByteArray m_staged; // the new bundle's copy beside the installed one
    QByteArray m_displaced; // the old bundle under a temporary name after the swap
    QString m_updateFolder;
    std::function<bool(Step)> m_hook;
    bool m_exchange = true;
    Result m_result;
};
