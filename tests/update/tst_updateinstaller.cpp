/*
 * Runs UpdateInstaller on real folders and signed ZIP archives, then compares the file trees
 * before and after. initTestCase() makes the keys, the good archive and the two expected trees
 * once for all tests. Each installing test builds a World of its own, with an update folder and an
 * old bundle, writes an archive there and calls install() with the signature, the public key and
 * the offered version. After a success the bundle must equal the new tree, and after a refusal it
 * must still be the old one, with nothing left lying about.
 */
#include "SelfUpdate.h"
#include "UpdateFixtures.h"
#include "UpdateInstaller.h"
#include "UpdateKey.h"
#include "UpdateSignature.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace UpdateFixtures;
// Lets QList<Entry> be the type of a test data column.
Q_DECLARE_METATYPE(UpdateFixtures::Entry)

namespace {

// The blanks are there so that each installation also proves that such paths work.
const QString InstallFolderName = QStringLiteral("Install Folder With Blanks");
// The version that install() is told to expect. It accepts an archive only if the bundle inside
// carries exactly this one.
const QString Offered = QString::fromLatin1(newerVersion());

// What refusesArchive() does to the archive or its signature. NotZip gets a correct signature, so
// it passes that check and fails at unpacking. The table holds these values as int.
enum Signing { Good, OtherKey, Tampered, Missing, NotZip };

// A temporary world: an update folder private to us and an install folder
// holding the old application under the given name.
struct World
{
    // Must stay the first member: the paths below are built from it in the order of declaration.
    // It is also destroyed last and takes the whole tree with it.
    QTemporaryDir root;
    QString updateFolder = root.path() + QStringLiteral("/update");
    QString installFolder = root.path() + QLatin1Char('/') + InstallFolderName;
    QString archive = updateFolder + QStringLiteral("/Mailferry.zip");
    QString bundle;

    explicit World(const QString &bundleName)
        : bundle(installFolder + QLatin1Char('/') + bundleName)
    {
        // Made first and then narrowed to mode 0700, because the installer refuses an update
        // folder that others can write to, as refusesSharedUpdateFolder() shows.
        QDir().mkpath(updateFolder);
        ::chmod(QFile::encodeName(updateFolder).constData(), 0700);
        makeTree(bundle, bundleEntries("old"));
    }

    // An installer for the running build, offered the newer version.
    UpdateInstaller installer() const
    {
        // The running version has to match the one in the installed bundle's Info.plist, or
        // install() refuses to replace the bundle.
        return UpdateInstaller(updateFolder, bundle, QString::fromLatin1(runningVersion()));
    }

    // neverInstallsAnotherVersion() calls this twice, because the first install(), though refused,
    // has removed the archive.
    void writeArchive(const QByteArray &bytes) const
    {
        QFile file(archive);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), bytes.size());
    }
};

} // namespace

class TestUpdateInstaller : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void installsSignedUpdate_data();
    void installsSignedUpdate();
    void refusesArchive_data();
    void refusesArchive();
    void interruptionLeavesCompleteApplication_data();
    void interruptionLeavesCompleteApplication();
    void refusesSharedUpdateFolder();
    void replacesOnlyAMailferryBundle_data();
    void replacesOnlyAMailferryBundle();
    void neverInstallsAnotherVersion_data();
    void neverInstallsAnotherVersion();
    void leavesSiblingsAlone();
    void bundlePathOf_data();
    void bundlePathOf();
    void publicKeySetting();

private:
    // What snapshot() gives for a bundle: each relative path with its mode and contents, such as
    // "644 mine" for a file. Comparing two maps therefore finds missing, extra and changed entries
    // alike.
    QMap<QString, QString> m_oldTree;
    QMap<QString, QString> m_newTree;
    QByteArray m_newZip;
    // One pair for the whole class: the secret half signs the archives, the public half goes to
    // install().
    KeyPair m_keys;
    QTemporaryDir m_escapes; // absolute entries aim here
};

// Prepares what all tests share. The expected trees are read back from disk and not written out by
// hand, so both sides of a later comparison went through snapshot().
void TestUpdateInstaller::initTestCase()
{
    m_keys = newKeyPair();
    QTemporaryDir trees;
    makeTree(trees.filePath(QStringLiteral("old")), bundleEntries("old"));
    makeTree(trees.filePath(QStringLiteral("new")), bundleEntries("new"));
    m_oldTree = snapshot(trees.filePath(QStringLiteral("old")));
    m_newTree = snapshot(trees.filePath(QStringLiteral("new")));
    // Guards the tests below: if snapshot() missed entries, or old and new looked the same,
    // comparing trees would prove nothing.
    QCOMPARE(m_oldTree.size(), bundleEntries("old").size());
    QVERIFY(m_oldTree != m_newTree);
    // Inside the archive the bundle is always called Mailferry.app, whatever name the installed
    // one has.
    m_newZip = makeZip(underFolder("Mailferry.app/", bundleEntries("new")));
}

void TestUpdateInstaller::installsSignedUpdate_data()
{
    QTest::addColumn<QString>("bundleName");
    // False makes the installer do without the one-step exchange and use two renames, as where the
    // system offers no exchange.
    QTest::addColumn<bool>("exchange");
    QTest::newRow("installed bundle, swapped in one step") << QStringLiteral("Mailferry.app") << true;
    QTest::newRow("installed bundle, swapped by two renames") << QStringLiteral("Mailferry.app") << false;
    QTest::newRow("bundle renamed by the user") << QStringLiteral("Mailferry Old Copy.app") << true;
}

void TestUpdateInstaller::installsSignedUpdate()
{
    QFETCH(QString, bundleName);
    QFETCH(bool, exchange);
    World world(bundleName);
    world.writeArchive(m_newZip);
    // Left over by an interrupted installation; must not reach the new bundle.
    makeTree(
        world.updateFolder + QStringLiteral("/Mailferry.app"), { { "stale.txt", Entry::File, "old", 0644 } });

    UpdateInstaller installer = world.installer();
    installer.setExchangeSupported(exchange);
    const auto result = installer.install(
        world.archive, UpdateSignature::sign(m_newZip, m_keys.secretKey), m_keys.publicKey, Offered);

    QVERIFY2(result.ok, qPrintable(result.error.text()));
    // The new version takes the installed one's place under its own name.
    QCOMPARE(namesIn(world.installFolder), QStringList { bundleName });
    QCOMPARE(snapshot(world.bundle), m_newTree);
    // The program file keeps the time set by the fixtures and does not get that of the
    // installation.
    QCOMPARE(QFileInfo(world.bundle + QStringLiteral("/Contents/MacOS/Mailferry"))
                 .lastModified()
                 .toSecsSinceEpoch(),
        FixtureTime);
    // The archive, the unpacked copy and the stale folder from before are all gone.
    QCOMPARE(namesIn(world.updateFolder), QStringList());
}

// Each row has one thing wrong. The reason is a piece of the expected error text and shows that
// the archive fails at the intended check and not at some other one.
void TestUpdateInstaller::refusesArchive_data()
{
    QTest::addColumn<QList<Entry>>("entries");
    QTest::addColumn<int>("signing");
    QTest::addColumn<QString>("reason");

    const QList<Entry> good = underFolder("Mailferry.app/", bundleEntries("new"));
    // Adds entries to a complete, installable bundle, so the addition alone can be the cause of
    // the refusal.
    const auto with = [&good](const QList<Entry> &extra) { return good + extra; };
    // Lies in a folder of its own outside the World, where refusesArchive() looks for anything
    // written.
    const QByteArray absolute = QFile::encodeName(m_escapes.filePath(QStringLiteral("absolute")));

    QTest::newRow("signed with another key") << good << int(OtherKey) << "signature";
    QTest::newRow("archive changed after signing") << good << int(Tampered) << "signature";
    QTest::newRow("no signature published") << good << int(Missing) << "signature";
    QTest::newRow("not a ZIP archive") << good << int(NotZip) << "unpacked";
    QTest::newRow("entry climbs out")
        << with({ { "../escape", Entry::File, "x" } }) << int(Good) << "outside";
    // The first ".." only cancels Mailferry.app; the second leaves the folder being unpacked into.
    // A look at the start of the name would not notice.
    QTest::newRow("entry climbs out below the bundle")
        << with({ { "Mailferry.app/../../escape", Entry::File, "x" } }) << int(Good) << "outside";
    QTest::newRow("absolute entry") << with({ { absolute, Entry::File, "x" } }) << int(Good) << "outside";
    // Seen from Contents, two steps up is the folder that holds the bundle, so the target lies
    // beside Mailferry.app and no longer in it.
    QTest::newRow("link leads out") << with({ { "Mailferry.app/Contents/out", Entry::Link, "../../escape" } })
                                    << int(Good) << "link";
    QTest::newRow("absolute link") << with({ { "Mailferry.app/out", Entry::Link, absolute } }) << int(Good)
                                   << "link";
    // Read as plain text, "up/../.." from Contents ends at Mailferry.app, still inside. On disk
    // "up" already is Mailferry.app, so the two further steps end above the folder being unpacked
    // into. Links have to be judged by where they really lead.
    QTest::newRow("link climbs behind another link")
        << with({ { "Mailferry.app/Contents/up", Entry::Link, ".." },
               { "Mailferry.app/Contents/out", Entry::Link, "up/../.." } })
        << int(Good) << "link";
    // The file would land in Contents, inside the bundle, yet writing through a link is refused
    // even then. The error comes from unpacking and not from the check of links.
    QTest::newRow("file written through a link") << with({ { "Mailferry.app/via", Entry::Link, "Contents" },
        { "Mailferry.app/via/escape", Entry::File, "x" } })
                                                 << int(Good) << "unpacked";
    QTest::newRow("no top-level Mailferry.app")
        << underFolder("Other.app/", bundleEntries("new")) << int(Good) << "no Mailferry.app";
    // The right name is not enough: the entry has to be a folder.
    QTest::newRow("Mailferry.app is a file")
        << QList<Entry> { { "Mailferry.app", Entry::File, "x" } } << int(Good) << "not a folder";
}

void TestUpdateInstaller::refusesArchive()
{
    QFETCH(QList<Entry>, entries);
    QFETCH(int, signing);
    QFETCH(QString, reason);
    World world(QStringLiteral("Mailferry.app"));
    // Starts with the letters of a ZIP file, so the beginning alone does not give it away.
    QByteArray zip = signing == NotZip ? QByteArray("PK this is no archive") : makeZip(entries);
    // Made before the archive is changed below, so that in the Tampered case it fits the original
    // bytes only. OtherKey uses a fresh pair whose public half the installer is never given.
    QByteArray signature
        = UpdateSignature::sign(zip, signing == OtherKey ? newKeyPair().secretKey : m_keys.secretKey);
    // Flips one bit in the middle of the file. Its length stays the same, so only the signature
    // can tell.
    if (signing == Tampered)
        zip[zip.size() / 2] = char(zip.at(zip.size() / 2) ^ 1);
    if (signing == Missing)
        signature.clear();
    world.writeArchive(zip);

    const auto result = world.installer().install(world.archive, signature, m_keys.publicKey, Offered);

    QVERIFY(!result.ok);
    QVERIFY(!result.newBundleInstalled);
    QVERIFY2(result.error.text().contains(reason, Qt::CaseInsensitive), qPrintable(result.error.text()));
    QCOMPARE(snapshot(world.bundle), m_oldTree);
    QCOMPARE(namesIn(world.installFolder), QStringList { QStringLiteral("Mailferry.app") });
    QCOMPARE(namesIn(world.updateFolder), QStringList());
    // An entry that climbs out of the update folder would show up here, beside the two folders.
    QCOMPARE(namesIn(world.root.path()), (QStringList { InstallFolderName, QStringLiteral("update") }));
    QCOMPARE(namesIn(m_escapes.path()), QStringList());
}

void TestUpdateInstaller::interruptionLeavesCompleteApplication_data()
{
    // The installation is stopped when this step comes up for the given time: CopyEntry with 3
    // stops at the third entry.
    QTest::addColumn<int>("step");
    QTest::addColumn<int>("occurrence");
    QTest::addColumn<bool>("exchange");
    QTest::addColumn<QString>("bundleName");
    QTest::addColumn<bool>("newInstalled");

    const QString same = QStringLiteral("Mailferry.app");
    const QString renamed = QStringLiteral("Renamed Mailferry.app");
    QTest::newRow("unpacking") << int(UpdateInstaller::ExtractArchive) << 1 << true << same << false;
    QTest::newRow("removing the archive")
        << int(UpdateInstaller::RemoveArchive) << 1 << true << same << false;
    // This step comes up once for each entry, so stopping at the third leaves a copy that is only
    // partly made.
    QTest::newRow("copying, third entry") << int(UpdateInstaller::CopyEntry) << 3 << true << same << false;
    QTest::newRow("swapping") << int(UpdateInstaller::SwapBundles) << 1 << true << same << false;
    QTest::newRow("swapping, renamed bundle")
        << int(UpdateInstaller::SwapBundles) << 1 << true << renamed << false;
    // Happens only when swapping by two renames. At that moment no bundle has the installed name,
    // so the old one has to be moved back.
    QTest::newRow("moving in after the old bundle moved aside")
        << int(UpdateInstaller::MoveNewBundleIn) << 1 << false << same << false;
    // From this step on the new bundle is in place, and an interruption only leaves something to
    // clear away.
    QTest::newRow("removing the old bundle")
        << int(UpdateInstaller::RemoveOldBundle) << 1 << true << same << true;
    QTest::newRow("removing the renamed old bundle")
        << int(UpdateInstaller::RemoveOldBundle) << 1 << true << renamed << true;
    QTest::newRow("removing the unpacked copy")
        << int(UpdateInstaller::RemoveUnpackedBundle) << 1 << true << same << true;
}

// Stops the installation at a chosen step and checks that a whole application, old or new, stands
// under the installed name.
void TestUpdateInstaller::interruptionLeavesCompleteApplication()
{
    QFETCH(int, step);
    QFETCH(int, occurrence);
    QFETCH(bool, exchange);
    QFETCH(QString, bundleName);
    QFETCH(bool, newInstalled);
    World world(bundleName);
    world.writeArchive(m_newZip);

    UpdateInstaller installer = world.installer();
    installer.setExchangeSupported(exchange);
    int seen = 0;
    // Returns true to let the installer go on. The counter moves only when the step is the wanted
    // one, since || stops at the first true part. For the third copy it counts 1 and 2, goes on,
    // and at 3 returns false.
    installer.setStepHook(
        [&](UpdateInstaller::Step current) { return current != step || ++seen != occurrence; });
    const auto result = installer.install(
        world.archive, UpdateSignature::sign(m_newZip, m_keys.secretKey), m_keys.publicKey, Offered);

    // Not ok even when the new bundle is already in place. A caller has to look at
    // newBundleInstalled to know which version it has.
    QVERIFY(!result.ok);
    QVERIFY(result.error.isSet());
    QCOMPARE(result.newBundleInstalled, newInstalled);
    if (newInstalled) {
        QCOMPARE(snapshot(world.bundle), m_newTree);
    } else {
        QCOMPARE(snapshot(world.bundle), m_oldTree);
        // No partial copy may stay beside the old bundle. Not asked for after a swap, where the
        // old bundle may still be waiting to be removed.
        QCOMPARE(namesIn(world.installFolder), QStringList { bundleName });
    }
}

void TestUpdateInstaller::refusesSharedUpdateFolder()
{
    World world(QStringLiteral("Mailferry.app"));
    world.writeArchive(m_newZip);
    const QByteArray signature = UpdateSignature::sign(m_newZip, m_keys.secretKey);
    ::chmod(QFile::encodeName(world.updateFolder).constData(), 0777);
    // The archive, signature and key are all good; what is wrong is mode 0777, which lets other
    // users write into the update folder.
    auto result = world.installer().install(world.archive, signature, m_keys.publicKey, Offered);
    QVERIFY(!result.ok);

    const QString link = world.root.filePath(QStringLiteral("link"));
    ::chmod(QFile::encodeName(world.updateFolder).constData(), 0700);
    // The folder has its mode 0700 back. This time the installer is given a link in place of the
    // folder itself, and that is refused as well.
    QVERIFY(QFile::link(world.updateFolder, link));
    result = UpdateInstaller(link, world.bundle, QString::fromLatin1(runningVersion()))
                 .install(world.archive, signature, m_keys.publicKey, Offered);
    QVERIFY(!result.ok);
    QCOMPARE(snapshot(world.bundle), m_oldTree);
}

void TestUpdateInstaller::replacesOnlyAMailferryBundle_data()
{
    QTest::addColumn<QString>("bundleName");
    QTest::addColumn<QByteArray>("plist"); // empty: no Info.plist at all
    QTest::addColumn<QString>("reason");
    const QByteArray running = runningVersion();
    // ~/stuff/Contents/MacOS/Mailferry, with the user's files in ~/stuff.
    QTest::newRow("folder not named *.app") << "stuff" << infoPlist(running) << "not an application bundle";
    // With the right name but no Info.plist there is nothing to show whose bundle it is, so the
    // name alone does not count.
    QTest::newRow("no Info.plist") << "Mailferry.app" << QByteArray() << "not a Mailferry bundle";
    // The name and version fit; the identifier is the only thing that differs.
    QTest::newRow("another application")
        << "Mailferry.app" << infoPlist(running, "com.example.Other") << "not a Mailferry bundle";
    // A bundle newer than the running program was changed by somebody else in the meantime and
    // must not be replaced on the strength of the old state.
    QTest::newRow("another version than the running one")
        << "Mailferry.app" << infoPlist(newerVersion()) << "not the running version";
}

// Whatever is not this very Mailferry bundle may hold the user's own files:
// it is never touched.
void TestUpdateInstaller::replacesOnlyAMailferryBundle()
{
    QFETCH(QString, bundleName);
    QFETCH(QByteArray, plist);
    QFETCH(QString, reason);
    World world(bundleName);
    const QString info = world.bundle + QStringLiteral("/Contents/Info.plist");
    // Takes away the good Info.plist that World has made. A row with an empty plist then leaves
    // the bundle without one, the others put their own in its place.
    QVERIFY(QFile::remove(info));
    if (!plist.isEmpty())
        makeTree(world.bundle, { { "Contents/Info.plist", Entry::File, plist, 0644 } });
    makeTree(world.bundle,
        { { "My Letters", Entry::Folder, {}, 0755 },
            { "My Letters/letter.txt", Entry::File, "Dear ...", 0644 } });
    // Taken before the archive is written. For the trees to be equal at the end, the refused
    // installation must have removed the archive and changed nothing else.
    const auto before = snapshot(world.root.path());
    world.writeArchive(m_newZip);

    const auto result = world.installer().install(
        world.archive, UpdateSignature::sign(m_newZip, m_keys.secretKey), m_keys.publicKey, Offered);

    QVERIFY(!result.ok);
    QVERIFY2(result.error.text().contains(reason), qPrintable(result.error.text()));
    QCOMPARE(snapshot(world.root.path()), before);
}

void TestUpdateInstaller::neverInstallsAnotherVersion_data()
{
    QTest::addColumn<QByteArray>("version"); // of the archive's bundle; empty: no Info.plist
    QTest::addColumn<QString>("reason");
    QTest::newRow("older signed release") << QByteArray("0.9.0.0") << "not the offered version";
    // Being equal to what runs is not enough, even with a good signature.
    QTest::newRow("the running version") << runningVersion() << "not the offered version";
    QTest::newRow("newer, but not the offered one") << QByteArray("99.0.0.0") << "not the offered version";
    QTest::newRow("no identity") << QByteArray() << "not a Mailferry application";
}

// The version file is not signed: what it offers must be what the signed
// archive holds, and newer than what runs.
void TestUpdateInstaller::neverInstallsAnotherVersion()
{
    QFETCH(QByteArray, version);
    QFETCH(QString, reason);
    // bundleEntries() needs some version even for the row without one; its Info.plist is then
    // dropped, so that version never gets into the archive.
    QList<Entry> entries = bundleEntries("new", version.isEmpty() ? newerVersion() : version);
    if (version.isEmpty())
        entries.removeIf([](const Entry &entry) { return entry.name == "Contents/Info.plist"; });
    const QByteArray zip = makeZip(underFolder("Mailferry.app/", entries));
    World world(QStringLiteral("Mailferry.app"));
    world.writeArchive(zip);

    // Signed with the right key, so the signature gives no reason to refuse. Only the version in
    // the bundle does.
    const auto result = world.installer().install(
        world.archive, UpdateSignature::sign(zip, m_keys.secretKey), m_keys.publicKey, Offered);

    QVERIFY(!result.ok);
    QVERIFY2(result.error.text().contains(reason), qPrintable(result.error.text()));
    QCOMPARE(snapshot(world.bundle), m_oldTree);
    QCOMPARE(namesIn(world.installFolder), QStringList { QStringLiteral("Mailferry.app") });
    QCOMPARE(namesIn(world.updateFolder), QStringList());

    // Offered as such, an older release is still refused.
    if (version == "0.9.0.0") {
        world.writeArchive(zip);
        const auto older
            = UpdateInstaller(world.updateFolder, world.bundle, QString::fromLatin1(runningVersion()))
                  .install(world.archive, UpdateSignature::sign(zip, m_keys.secretKey), m_keys.publicKey,
                      QStringLiteral("0.9.0.0"));
        QVERIFY2(older.error.text().contains(QLatin1String("not newer")), qPrintable(older.error.text()));
        QCOMPARE(snapshot(world.bundle), m_oldTree);
    }
}

// A renamed bundle is replaced under its own name, beside a folder called
// Mailferry.app that holds the user's files; copies that an interrupted
// installation left are cleared, and only those.
void TestUpdateInstaller::leavesSiblingsAlone()
{
    World world(QStringLiteral("Mailferry 1.0.app"));
    const QString dir = world.installFolder + QLatin1Char('/');
    makeTree(dir + QStringLiteral("Mailferry.app"), { { "notes.txt", Entry::File, "mine", 0644 } });
    // Leftovers are known by six characters after ".new-", with or without "-old", and by holding
    // a bundle. This one and the next fit and are cleared. "Ij56Kl" has the right form but holds
    // only notes, and "longer1" has seven characters, so both stay.
    makeTree(dir + QStringLiteral(".Mailferry.app.new-Ab12Cd"), bundleEntries("old"));
    makeTree(dir + QStringLiteral(".Mailferry.app.new-Ef34Gh-old"), bundleEntries("old"));
    makeTree(
        dir + QStringLiteral(".Mailferry.app.new-Ij56Kl"), { { "notes.txt", Entry::File, "mine", 0644 } });
    makeTree(dir + QStringLiteral(".Mailferry.app.new-longer1"), bundleEntries("old"));
    // In the order in which namesIn() lists them, since the two lists are compared item by item.
    const QStringList kept { QStringLiteral(".Mailferry.app.new-Ij56Kl"),
        QStringLiteral(".Mailferry.app.new-longer1"), QStringLiteral("Mailferry 1.0.app"),
        QStringLiteral("Mailferry.app") };
    QMap<QString, QString> others;
    // Leaves out index 2, the installed bundle, which is meant to change: mid(0, 2) gives the
    // first two names and mid(3) the last.
    for (const QString &name : kept.mid(0, 2) + kept.mid(3))
        others.insert(name, QString(snapshot(dir + name).keys().join(QLatin1Char(','))));
    world.writeArchive(m_newZip);

    const auto result = world.installer().install(
        world.archive, UpdateSignature::sign(m_newZip, m_keys.secretKey), m_keys.publicKey, Offered);

    QVERIFY2(result.ok, qPrintable(result.error.text()));
    QCOMPARE(namesIn(world.installFolder), kept);
    QCOMPARE(snapshot(world.bundle), m_newTree);
    for (auto it = others.cbegin(); it != others.cend(); ++it)
        QCOMPARE(snapshot(dir + it.key()).keys().join(QLatin1Char(',')), it.value());
    // The loop above compares only the names of the files; this looks at the contents and mode of
    // the user's own file as well.
    QCOMPARE(snapshot(dir + QStringLiteral("Mailferry.app")).value(QStringLiteral("notes.txt")),
        QStringLiteral("644 mine"));
}

void TestUpdateInstaller::bundlePathOf_data()
{
    QTest::addColumn<QString>("applicationDir");
    QTest::addColumn<QString>("bundle");
    QTest::newRow("bundle") << "/Applications/Mailferry.app/Contents/MacOS"
                            << "/Applications/Mailferry.app";
    QTest::newRow("blanks, trailing slash") << "/a b/My Mail.app/Contents/MacOS/"
                                            << "/a b/My Mail.app";
    // A null string compares equal to an empty one, so this row accepts either as the answer for
    // "no bundle".
    QTest::newRow("not in a bundle") << "/usr/bin" << QString();
    // Without its last two parts this path is empty. Taking that for a bundle would make the whole
    // file system the thing to replace.
    QTest::newRow("bundle would be the root") << "/Contents/MacOS" << QString();
}

void TestUpdateInstaller::bundlePathOf()
{
    QFETCH(QString, applicationDir);
    QFETCH(QString, bundle);
    QCOMPARE(BundlePathOf(applicationDir), bundle);
}

void TestUpdateInstaller::publicKeySetting()
{
    // The variable may be set in the environment the tests are run from, which would hide the
    // built-in key.
    qunsetenv("MAILFERRY_UPDATE_KEY");
    QCOMPARE(UpdatePublicKey().size(), UpdateSignature::PublicKeySize);
    QCOMPARE(UpdatePublicKey(), QByteArray::fromBase64(DefaultUpdatePublicKey));

    // The line end is there on purpose: a key read from a file usually has one, and it must not
    // spoil the key.
    qputenv("MAILFERRY_UPDATE_KEY", UpdateSignature::encodeKey(m_keys.publicKey) + '\n');
    QCOMPARE(UpdatePublicKey(), m_keys.publicKey);
    // A broken override must not fall back to trusting the built-in key.
    qputenv("MAILFERRY_UPDATE_KEY", "not a key");
    QCOMPARE(UpdatePublicKey(), QByteArray());
    // The environment outlives this test, so the broken value is taken out again.
    qunsetenv("MAILFERRY_UPDATE_KEY");
}

// Needs no windows, so this makes only a QCoreApplication and the tests can run without a display.
QTEST_GUILESS_MAIN(TestUpdateInstaller)
#include "tst_updateinstaller.moc"
