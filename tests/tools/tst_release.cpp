/*
 * Runs the release tool as a separate process and checks what it leaves behind: its exit code, its
 * output and the files it writes. Every test starts with a new key pair and a new bundle made by
 * init(). The main path packs that bundle, hands the result to the program's own UpdateInstaller
 * and compares the installed tree with the packed one. The other tests cover what the tool must
 * refuse and which libraries it may link.
 */
#include "UpdateFixtures.h"
#include "UpdateInstaller.h"
#include "UpdateSignature.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace UpdateFixtures;

namespace {

// The exit code starts at -1, which is also what release() reports for a crash, so neither passes
// for the tool's own 0 or 1.
struct Run
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs the tool to its end, waiting up to a minute, and keeps the two output streams apart, since
// keygen's standard output is decoded as a key.
Run release(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral(MAILFERRY_RELEASE_TOOL), arguments);
    process.waitForFinished(60000);
    return { process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
        process.readAllStandardOutput(), process.readAllStandardError() };
}

// A file that cannot be opened reads as empty, the same as one with no content.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestRelease : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and each table row, so a row may damage the key
    // or the bundle freely.
    void init();
    void packedUpdateInstalls_data();
    void packedUpdateInstalls();
    void keygenNeverOverwritesAKey();
    void packRefuses_data();
    void packRefuses();
    void linksNoWindowLibraries();

private:
    // Held by pointer so that init() can replace it. Assigning the new folder deletes the old one
    // with everything in it.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_key;
    QByteArray m_publicKey;
    QString m_bundle;
};

void TestRelease::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_key = m_dir->filePath(QStringLiteral("maker.key"));
    // keygen writes the private key to the given path and prints the public key, which is the only
    // way the tests get hold of it.
    const Run run = release({ QStringLiteral("keygen"), m_key });
    QCOMPARE(run.exitCode, 0);
    m_publicKey = UpdateSignature::decodeKey(run.out, UpdateSignature::PublicKeySize);
    QCOMPARE(m_publicKey.size(), UpdateSignature::PublicKeySize);
    // The name has a space and is not the installed name, so packing cannot depend on the bundle
    // being called Mailferry.app.
    m_bundle = m_dir->filePath(QStringLiteral("Build 7.app"));
    makeTree(m_bundle, bundleEntries("new"));
}

void TestRelease::packedUpdateInstalls_data()
{
    QTest::addColumn<bool>("confirmVersion");
    QTest::newRow("version from the bundle") << false;
    QTest::newRow("version confirmed on the command line") << true;
}

// What the maker packs is what the program, holding the printed key, installs.
void TestRelease::packedUpdateInstalls()
{
    QFETCH(bool, confirmVersion);
    // The mask covers the permissions of group and others: the key file must be open to its owner
    // alone.
    QCOMPARE(QFileInfo(m_key).permissions() & 0x0077, 0);
    const QString out = m_dir->filePath(QStringLiteral("served"));
    QStringList arguments { QStringLiteral("pack"), m_bundle, m_key, out };
    // Index 2 is right after the bundle, which gives: pack, bundle, version, key, output folder.
    // Without it the tool takes the version from the bundle.
    if (confirmVersion)
        arguments.insert(2, QString::fromLatin1(newerVersion()));
    const Run run = release(arguments);
    QVERIFY2(run.exitCode == 0, run.err.constData());
    // Exactly these three files may be there. Anything left over from the packing would fail the
    // comparison.
    QCOMPARE(namesIn(out),
        (QStringList { QStringLiteral("Mailferry.txt"), QStringLiteral("Mailferry.zip"),
            QStringLiteral("Mailferry.zip.sig") }));
    QCOMPARE(readFile(out + QStringLiteral("/Mailferry.txt")), newerVersion() + '\n');

    const QString updateFolder = m_dir->filePath(QStringLiteral("update"));
    const QString installed = m_dir->filePath(QStringLiteral("Applications/Mailferry.app"));
    QVERIFY(QDir().mkpath(updateFolder));
    QVERIFY(
        QFile::copy(out + QStringLiteral("/Mailferry.zip"), updateFolder + QStringLiteral("/Mailferry.zip")));
    // An older bundle is put in place first, so the final comparison also shows that the old
    // content was replaced.
    makeTree(installed, bundleEntries("old"));
    // The installer gets the signature file's bytes unchanged and the key that keygen printed, so
    // packing, signing and checking must agree on every format between them.
    const auto result = UpdateInstaller(updateFolder, installed, QString::fromLatin1(runningVersion()))
                            .install(updateFolder + QStringLiteral("/Mailferry.zip"),
                                readFile(out + QStringLiteral("/Mailferry.zip.sig")), m_publicKey,
                                QString::fromLatin1(newerVersion()));
    QVERIFY2(result.ok, qPrintable(result.error.text()));
    QCOMPARE(snapshot(installed), snapshot(m_bundle));
}

// init() has already made the key, so a second keygen on the same path must fail, leave the file
// byte for byte as it was and print no public key.
void TestRelease::keygenNeverOverwritesAKey()
{
    const QByteArray key = readFile(m_key);
    const Run run = release({ QStringLiteral("keygen"), m_key });
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(readFile(m_key), key);
    QVERIFY(run.out.isEmpty());
}

// Each row spoils one thing and leaves the rest valid, so a refusal can be put down to that one
// thing. A null version leaves the argument out, and an empty array leaves that part of the bundle
// alone.
void TestRelease::packRefuses_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QByteArray>("link");
    QTest::addColumn<bool>("badKey");
    QTest::addColumn<QByteArray>("plist"); // replaces the bundle's Info.plist
    QTest::addColumn<QByteArray>("program"); // replaces Contents/MacOS/Mailferry
    const QString version = QString::fromLatin1(newerVersion());
    const QByteArray none;
    QTest::newRow("version other than the bundle's")
        << QStringLiteral("9.0.0.0") << none << false << none << none;
    QTest::newRow("not a version") << "1.0.10" << none << false << none << none;
    QTest::newRow("bundle version not a version")
        << QString() << none << false << infoPlist("1.0.10") << none;
    QTest::newRow("bundle of another application")
        << version << none << false << infoPlist(newerVersion(), "com.example.Other") << none;
    // The link is created in Contents, so the first ".." leads to the bundle and the second to the
    // folder around it.
    QTest::newRow("link out of the bundle")
        << version << QByteArray("../../outside") << false << none << none;
    QTest::newRow("not a key file") << version << none << true << none << none;
    // The program must be the version its Info.plist names.
    QTest::newRow("program built with the running version")
        << QString() << none << false << none
        << QByteArray("#!/bin/sh\necho 'Mailferry " + runningVersion() + "'\n");
    // The output begins with the right version and has one more digit, so comparing only the
    // beginning would let it through.
    QTest::newRow("program of a version and more")
        << QString() << none << false << none
        << QByteArray("#!/bin/sh\necho 'Mailferry " + newerVersion() + "1'\n");
    // It prints the right version but ends with code 3, so the output alone must not be enough.
    QTest::newRow("program that fails")
        << QString() << none << false << none
        << QByteArray("#!/bin/sh\necho 'Mailferry " + newerVersion() + "'\nexit 3\n");
    QTest::newRow("program that cannot start")
        << QString() << none << false << none << QByteArray::fromHex("7f454c4602010100");
}

void TestRelease::packRefuses()
{
    QFETCH(QString, version);
    QFETCH(QByteArray, link);
    QFETCH(bool, badKey);
    QFETCH(QByteArray, plist);
    QFETCH(QByteArray, program);
    // Writing over the existing file keeps its permissions, so the new program is as executable as
    // the old. The file is closed at the end of the block, before the tool runs it.
    if (!program.isEmpty()) {
        QFile file(m_bundle + QStringLiteral("/Contents/MacOS/Mailferry"));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(program), program.size());
    }
    if (!plist.isEmpty()) {
        QFile file(m_bundle + QStringLiteral("/Contents/Info.plist"));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(plist), plist.size());
    }
    if (!link.isEmpty())
        QCOMPARE(::symlink(link.constData(),
                     QFile::encodeName(m_bundle + QStringLiteral("/Contents/out")).constData()),
            0);
    // Cuts the key file down to its first ten bytes. It is still there and readable, but no longer
    // a whole key.
    if (badKey)
        QVERIFY(QFile::resize(m_key, 10));
    const QString out = m_dir->filePath(QStringLiteral("served"));
    QStringList arguments { QStringLiteral("pack"), m_bundle, m_key, out };
    if (!version.isNull())
        arguments.insert(2, version);
    const Run run = release(arguments);
    // A crash is reported as -1, so only an orderly refusal passes. It must also say why and leave
    // nothing in the output folder.
    QCOMPARE(run.exitCode, 1);
    QVERIFY(!run.err.isEmpty());
    QCOMPARE(namesIn(out), QStringList());
}

// The release tool is a command-line program: it links Qt Core and none of
// the window, drawing or network libraries, as the dynamic section shows.
void TestRelease::linksNoWindowLibraries()
{
    QProcess readelf;
    readelf.start(QStringLiteral("readelf"),
        { QStringLiteral("--dynamic"), QStringLiteral("--wide"), QStringLiteral(MAILFERRY_RELEASE_TOOL) });
    QVERIFY2(readelf.waitForFinished(60000), "readelf (binutils) did not run");
    QCOMPARE(readelf.exitCode(), 0);
    QStringList needed;
    for (const QByteArray &line : readelf.readAllStandardOutput().split('\n')) {
        // The text searched for is 17 characters long, so mid() starts after the bracket, and
        // chopped(1) takes off the closing one: "[libQt6Core.so.6]" gives "libQt6Core.so.6".
        const qsizetype open = line.indexOf("Shared library: [");
        if (line.contains("(NEEDED)") && open >= 0)
            needed << QString::fromUtf8(line.mid(open + 17).chopped(1));
    }
    // Finding Qt Core first proves that the list was read properly. With an empty list the checks
    // below would pass without showing anything.
    QVERIFY2(!needed.filter(QStringLiteral("libQt6Core.so")).isEmpty(), qPrintable(needed.join(u' ')));
    for (const char *library : { "libQt6Widgets", "libQt6Gui", "libQt6Network" })
        QVERIFY2(needed.filter(QLatin1String(library)).isEmpty(), qPrintable(needed.join(u' ')));
}

QTEST_GUILESS_MAIN(TestRelease)
#include "tst_release.moc"
