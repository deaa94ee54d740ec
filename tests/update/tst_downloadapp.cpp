/*
 * Runs QDownloadApp against a local HTTP server and checks its widgets, the requests it makes and
 * the bundle it leaves on disk. initTestCase() builds the keys, the signed archive and the
 * snapshots of both versions once; init() gives each test a fresh install folder with the old
 * bundle and resets the shared settings. A test then sets the server's responses, creates the
 * dialog and waits for a widget or file to change. The responses must be in place first, because
 * constructing the dialog is enough to start the download. Failure cases end in
 * verifyOldApplicationUntouched(), successful installs compare with m_newTree.
 */
#include "DesktopLook.h"
#include "DownloadApp.h"
#include "DownloadProgress.h"
#include "HttpTestServer.h"
#include "MessageBox.h"
#include "SelfUpdate.h"
#include "UpdateCommands.h"
#include "UpdateFixtures.h"
#include "UpdateSignature.h"
#include "UpdateState.h"
#include "run/JobState.h"

#include <QFile>
#include <QRandomGenerator>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/resource.h>

using namespace UpdateFixtures;

namespace {

constexpr int InstallTimeout = 30000;
// Both paths are computed before main() and so before initTestCase() turns on test mode;
// UpdateFolder() has to give the same folder then and later for the checks on them to mean
// anything.
const QString DownloadedArchive = UpdateFolder() + QStringLiteral("Mailferry.zip");
const QString UnpackedPath = UpdateFolder() + QStringLiteral("Mailferry.app");

// The new version carries some weight, so that progress shows in megabytes.
QList<Entry> newBundle()
{
    // 1.5 MB, or 1572864 bytes, which divides evenly into the 4-byte numbers filled in below.
    // Random bytes hardly compress, so the archive stays about this large.
    QByteArray payload(3 * 1024 * 1024 / 2, '\0');
    // The fixed seed gives the same bytes on every call. initTestCase() calls newBundle() once for
    // the archive and once for the expected tree, and the two have to match.
    QRandomGenerator generator(7);
    generator.fillRange(reinterpret_cast<quint32 *>(payload.data()), payload.size() / 4);
    return bundleEntries("new")
        + QList<Entry> { { "Contents/Resources/Payload.bin", Entry::File, payload, 0644 } };
}

// With MAILFERRY_SCREENSHOT_DIR set, the pictures for the documentation.
void grabDialog(QWidget *dialog, const QString &name)
{
    const QString folder = qEnvironmentVariable("MAILFERRY_SCREENSHOT_DIR");
    if (!folder.isEmpty())
        ApplyDesktopLook(); // pictures for the documentation show the application's face
    // The dialog is rendered even when no folder is set, so each run checks that it can be drawn;
    // only saving depends on the variable.
    const QPixmap shot = dialog->grab();
    QVERIFY(!shot.isNull());
    if (!folder.isEmpty())
        QVERIFY(shot.save(folder + QLatin1Char('/') + name));
}

} // namespace

// The tests share one server, key pair and archive. What a test changes beyond these has to be
// reset in init(), which also runs after a test that failed halfway.
class TestDownloadApp : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void installsSignedUpdateAndRecordsIt_data();
    void installsSignedUpdateAndRecordsIt();
    void unknownLengthShowsBusyBar();
    void reportsBadStatus_data();
    void reportsBadStatus();
    void droppedConnectionFails();
    void refusesUnverifiedUpdate_data();
    void refusesUnverifiedUpdate();
    void progressTexts_data();
    void progressTexts();
    void refusesMisbehavingServer_data();
    void refusesMisbehavingServer();
    void fullDiskNamesTheCause();
    void oneDownloadAtATime();
    void bundleReachedThroughLink();
    void okEndsWithoutCloseQuestion();
    void escapeAfterInstallKeepsOldProgramHonest();

private:
    void useBundle(const QString &name);
    void verifyOldApplicationUntouched();

    HttpTestServer m_server;
    KeyPair m_keys;
    // Mailferry.zip as the server offers it, and below it the signature made with the secret half
    // of m_keys. Tests that need a damaged archive change a copy.
    QByteArray m_zip;
    QByteArray m_signature;
    // Snapshots of the old and the new bundle, taken relative to the bundle so that they fit
    // whatever name or place it has.
    QMap<QString, QString> m_oldTree;
    QMap<QString, QString> m_newTree;
    // Owns everything a test installs; replacing it in init() deletes the previous test's folder.
    std::unique_ptr<QTemporaryDir> m_root;
    QString m_installFolder;
    // The bundle that useBundle() made last. It stays set from one test to the next.
    QString m_bundle;
    // Counts calls of the quit handler. It is not reset in init(), so a test sets it to 0 before
    // the click it wants to observe.
    int m_quits = 0;
};

void TestDownloadApp::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    // A failure here skips all tests, so none of them writes to the user's real settings.
    QVERIFY(UpdateSettingsFilePath().contains(QLatin1String(".qttest")));
    QVERIFY(m_server.listen());
    m_keys = newKeyPair();
    // The dialog is pointed at the local server and given the public key that matches m_keys;
    // otherwise m_signature would not verify.
    qputenv("MAILFERRY_UPDATE_URL", m_server.baseUrl().toUtf8());
    qputenv("MAILFERRY_UPDATE_KEY", UpdateSignature::encodeKey(m_keys.publicKey));
    // Quitting is only counted, so that pressing OK does not end the test run.
    QDownloadApp::setQuitHandler([this] { ++m_quits; });

    m_zip = makeZip(underFolder("Mailferry.app/", newBundle()));
    m_signature = UpdateSignature::sign(m_zip, m_keys.secretKey);
    // Only the snapshots are kept; the two trees are deleted at the end of this function.
    QTemporaryDir trees;
    makeTree(trees.filePath(QStringLiteral("old")), bundleEntries("old"));
    makeTree(trees.filePath(QStringLiteral("new")), newBundle());
    m_oldTree = snapshot(trees.filePath(QStringLiteral("old")));
    m_newTree = snapshot(trees.filePath(QStringLiteral("new")));
}

void TestDownloadApp::init()
{
    m_server.clear();
    MessageBox::clearHistory();
    // refusesMisbehavingServer() lowers this timeout and the archive limit, so both are put back
    // for the tests that follow.
    QDownloadApp::setStallTimeout(60 * 1000);
    QDownloadApp::setArchiveLimit(QDownloadApp::ArchiveLimit);
    ConversionRunning = false;
    // The version the check offered; the archive holds exactly this one.
    QVERIFY(SetPendingUpdate(
        QStringLiteral("Minor"), QString::fromLatin1(newerVersion()), QStringLiteral("Minor Update")));
    m_root = std::make_unique<QTemporaryDir>();
    m_installFolder = m_root->filePath(QStringLiteral("Install Folder With Blanks"));
    // Has to follow the new m_root and m_installFolder, since the bundle's path is built from
    // them.
    useBundle(QStringLiteral("Mailferry.app"));
    // The fetched version file goes as soon as the download starts.
    QVERIFY(PrepareUpdateFolder());
    // An empty file is enough: the tests look only at whether it is still there.
    QFile version(VersionFilePath());
    QVERIFY(version.open(QIODevice::WriteOnly));
}

void TestDownloadApp::useBundle(const QString &name)
{
    // When a test calls this after init(), the bundle made there has to go: later checks expect
    // exactly one name in the install folder. At the start of init() the old path is already gone
    // with its temporary folder.
    if (!m_bundle.isEmpty())
        QDir(m_bundle).removeRecursively();
    m_bundle = m_installFolder + QLatin1Char('/') + name;
    makeTree(m_bundle, bundleEntries("old"));
    SetApplicationDirOverride(m_bundle + QStringLiteral("/Contents/MacOS"));
}

void TestDownloadApp::verifyOldApplicationUntouched()
{
    QCOMPARE(snapshot(m_bundle), m_oldTree);
    // Only the bundle itself may be there, so a half-installed copy or a backup left next to it
    // fails the test.
    QCOMPARE(namesIn(m_installFolder), QStringList { QFileInfo(m_bundle).fileName() });
    QVERIFY(!QFile::exists(DownloadedArchive));
    QVERIFY(!QFile::exists(UnpackedPath));
}

void TestDownloadApp::installsSignedUpdateAndRecordsIt_data()
{
    QTest::addColumn<QString>("bundleName");
    QTest::newRow("installed as Mailferry.app") << QStringLiteral("Mailferry.app");
    // The blanks and parentheses also show whether the path survives wherever it is used.
    QTest::newRow("renamed by the user") << QStringLiteral("My Mailferry (old).app");
}

void TestDownloadApp::installsSignedUpdateAndRecordsIt()
{
    QFETCH(QString, bundleName);
    useBundle(bundleName);
    // Half of the archive is sent and the rest held until release(), which gives the checks on the
    // progress display a fixed point to look at.
    m_server.setResponse("Mailferry.zip", HttpTestServer::Response::ok(m_zip).heldAfter(m_zip.size() / 2));
    m_server.setResponse("Mailferry.zip.sig", HttpTestServer::Response::ok(m_signature));

    QDownloadApp dialog;
    dialog.show();
    // Checked without waiting, so the version file has to be gone before any answer from the
    // server is handled.
    QVERIFY(!QFile::exists(VersionFilePath()));
    // The bar counts bytes, not percent. Reaching exactly half shows that everything sent before
    // the pause has been read.
    QTRY_COMPARE(dialog.ExeDownLoadProgressBar->value(), int(m_zip.size() / 2));
    QCOMPARE(dialog.ExeDownLoadProgressBar->maximum(), int(m_zip.size()));
    QCOMPARE(
        dialog.InfoLabel->text(), QStringLiteral("Please wait process will take few seconds or minutes "));
    // Half of an archive of a little over 1.5 MB is about 0.75 MB, hence the "0." after the
    // bracket. The first half has to arrive within a second for "0 sec".
    QVERIFY(dialog.TimeElapsedLabel->text().startsWith(QLatin1String("Time Elapsed: 0 sec (0.")));
    grabDialog(&dialog, QStringLiteral("download-in-progress.png"));
    m_server.release();

    // On a timeout the text of RestartLabel is printed, which names the reason if the install was
    // refused.
    QTRY_VERIFY2_WITH_TIMEOUT(
        dialog.OkButton->isVisible(), qPrintable(dialog.RestartLabel->text()), InstallTimeout);
    QVERIFY(dialog.RestartLabel->isVisible());
    QVERIFY(dialog.RestartLabel->text().contains(QLatin1String("Update successfully installed")));
    QVERIFY(dialog.ExeDownLoadProgressBar->isHidden());
    // The new version keeps the name the user gave the bundle.
    QCOMPARE(namesIn(m_installFolder), QStringList { bundleName });
    // Compares names, modes, contents and link targets. The payload is over 1024 bytes, so it
    // enters the snapshot as a digest.
    QCOMPARE(snapshot(m_bundle), m_newTree);
    QVERIFY(!QFile::exists(DownloadedArchive));
    QVERIFY(!QFile::exists(UnpackedPath));
    // The order counts: the archive comes first, then its signature, each requested once.
    QCOMPARE(m_server.requestedPaths(),
        (QList<QByteArray> { "/mailferry/Mailferry.zip", "/mailferry/Mailferry.zip.sig" }));
    grabDialog(&dialog, QStringLiteral("download-installed.png"));

    // OK writes exactly what was installed, nothing older, and ends the program.
    UpdateSettingsStore()->setValue(QStringLiteral("Leftover"), QStringLiteral("x"));
    m_quits = 0;
    QTest::mouseClick(dialog.OkButton, Qt::LeftButton);
    QCOMPARE(m_quits, 1);
    const auto store = UpdateSettingsStore();
    // Leftover is not among the expected keys, so OK has to empty the store before it writes. The
    // three values checked below are the ones init() passed to SetPendingUpdate().
    QCOMPARE(store->allKeys(),
        (QStringList { QStringLiteral("VInfoType"), QStringLiteral("VNo"), QStringLiteral("VUpdate") }));
    QCOMPARE(store->value(QLatin1String(VInfoTypeKey)).toString(), QStringLiteral("Minor"));
    QCOMPARE(store->value(QLatin1String(VNoKey)).toString(), QString::fromLatin1(newerVersion()));
    QCOMPARE(store->value(QLatin1String(VUpdateKey)).toString(), QStringLiteral("Minor Update"));
}

void TestDownloadApp::unknownLengthShowsBusyBar()
{
    // With no length in the answer the dialog cannot know the total; 1000 bytes are enough to
    // bring a first progress report.
    m_server.setResponse(
        "Mailferry.zip", HttpTestServer::Response::ok(m_zip).withoutLength().heldAfter(1000));
    m_server.setResponse("Mailferry.zip.sig", HttpTestServer::Response::ok(m_signature));

    // The dialog is never shown, so isVisible() would be false for all its widgets.
    // isVisibleTo(&dialog) asks whether they would show along with it.
    QDownloadApp dialog;
    QTRY_VERIFY(!dialog.TimeElapsedLabel->text().isEmpty());
    // A progress bar with minimum and maximum both 0 shows as busy instead of filling up.
    QCOMPARE(dialog.ExeDownLoadProgressBar->maximum(), 0);
    QVERIFY(dialog.TimeElapsedLabel->text().endsWith(QLatin1String(" MB of  0.00 MB copied) ")));
    m_server.release();

    // The end of the connection ends the archive; it still has to verify.
    QTRY_VERIFY2_WITH_TIMEOUT(
        dialog.OkButton->isVisibleTo(&dialog), qPrintable(dialog.RestartLabel->text()), InstallTimeout);
    QCOMPARE(snapshot(m_bundle), m_newTree);
}

void TestDownloadApp::reportsBadStatus_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("reason");
    QTest::newRow("404") << 404 << QByteArray("Not Found");
    // Not an error to the client: the download itself is cut off.
    QTest::newRow("redirect") << 302 << QByteArray("Found");
}

void TestDownloadApp::reportsBadStatus()
{
    QFETCH(int, status);
    QFETCH(QByteArray, reason);
    m_server.setResponse(
        "Mailferry.zip", HttpTestServer::Response::answer(status, reason, "<html>not here</html>"));
    // The answer is set in advance, because the box opens while QTRY_VERIFY below is still
    // waiting.
    MessageBox::setNextAnswer(QMessageBox::Ok);

    QDownloadApp dialog;
    dialog.show();
    // The archive file is created before any answer is handled. Its removal marks the end of the
    // failed download, which is what the next line waits for.
    QVERIFY(QFile::exists(DownloadedArchive));
    QTRY_VERIFY(!QFile::exists(DownloadedArchive));

    // For the 404 row the label reads "Failed: Not Found", and the box shows the same text after a
    // line break.
    const QString failed = QStringLiteral("Failed: ") + QString::fromLatin1(reason);
    QCOMPARE(dialog.DownLoadProgressLabel->text(), failed);
    QCOMPARE(MessageBox::shownTexts(), QStringList { QLatin1Char('\n') + failed });
    // The labels are set to a single blank, not to an empty text.
    for (QLabel *label :
        { dialog.InfoLabel, dialog.DownLoadLabel, dialog.TimeElapsedLabel, dialog.TransferRateLabel })
        QCOMPARE(label->text(), QStringLiteral(" "));
    QVERIFY(dialog.ExeDownLoadProgressBar->isHidden());
    QVERIFY(dialog.isVisible());
    QVERIFY(!dialog.OkButton->isVisible());
    // After a failed archive the signature is not asked for.
    QCOMPARE(m_server.requestedPaths(), QList<QByteArray> { "/mailferry/Mailferry.zip" });
    verifyOldApplicationUntouched();
}

void TestDownloadApp::droppedConnectionFails()
{
    // The connection ends after a third of the archive, before the dialog has all it was promised.
    m_server.setResponse("Mailferry.zip", HttpTestServer::Response::ok(m_zip).droppedAfter(m_zip.size() / 3));

    QDownloadApp dialog;
    dialog.show();
    QTRY_VERIFY(!QFile::exists(DownloadedArchive));

    // Unlike a bad status, a lost connection opens no message box; the cause stands in
    // RestartLabel instead.
    QCOMPARE(MessageBox::shownTexts(), QStringList());
    QCOMPARE(dialog.TimeElapsedLabel->text(), QStringLiteral(" "));
    QVERIFY(dialog.ExeDownLoadProgressBar->isHidden());
    // The dialog names the cause.
    QVERIFY(dialog.RestartLabel->isVisible());
    QVERIFY2(dialog.RestartLabel->text().contains(QLatin1String("closed")),
        qPrintable(dialog.RestartLabel->text()));
    QCOMPARE(m_server.requestedPaths(), QList<QByteArray> { "/mailferry/Mailferry.zip" });
    verifyOldApplicationUntouched();
}

void TestDownloadApp::refusesUnverifiedUpdate_data()
{
    QTest::addColumn<QByteArray>("zip");
    QTest::addColumn<QByteArray>("signature");
    QTest::addColumn<QString>("reason");

    QByteArray tampered = m_zip;
    // One flipped bit is enough, and it is certain to change the byte. The change is made in a
    // copy, so m_zip still fits m_signature.
    tampered[100] = char(tampered.at(100) ^ 0x20);
    // Signed with the right key below, so the signature passes and only the missing Mailferry.app
    // can be the reason for the refusal.
    const QByteArray noBundle = makeZip(underFolder("Other.app/", bundleEntries("new")));
    QTest::newRow("signed with another key")
        << m_zip << UpdateSignature::sign(m_zip, newKeyPair().secretKey) << "signature";
    QTest::newRow("archive changed after signing") << tampered << m_signature << "signature";
    QTest::newRow("no signature published") << m_zip << QByteArray() << "signature";
    QTest::newRow("no top-level Mailferry.app")
        << noBundle << UpdateSignature::sign(noBundle, m_keys.secretKey) << "no Mailferry.app";
}

void TestDownloadApp::refusesUnverifiedUpdate()
{
    QFETCH(QByteArray, zip);
    QFETCH(QByteArray, signature);
    QFETCH(QString, reason);
    m_server.setResponse("Mailferry.zip", HttpTestServer::Response::ok(zip));
    // An empty signature in the table stands for none on the server: no response is set for the
    // file at all.
    if (!signature.isEmpty())
        m_server.setResponse("Mailferry.zip.sig", HttpTestServer::Response::ok(signature));

    QDownloadApp dialog;
    dialog.show();
    // RestartLabel appears once the dialog has given up, so the texts are final from here on.
    QTRY_VERIFY_WITH_TIMEOUT(dialog.RestartLabel->isVisible(), InstallTimeout);

    const QString text = dialog.RestartLabel->text();
    QVERIFY2(text.contains(QLatin1String("The update was not installed.")), qPrintable(text));
    QVERIFY2(text.contains(reason, Qt::CaseInsensitive), qPrintable(text));
    // The message claims that the installed program is unchanged; verifyOldApplicationUntouched()
    // below checks that it is true.
    QVERIFY2(text.contains(QLatin1String("has not been changed")), qPrintable(text));
    QVERIFY(!dialog.OkButton->isVisible());
    QCOMPARE(MessageBox::shownTexts(), QStringList());
    verifyOldApplicationUntouched();
    // One picture is enough, and each further row would overwrite it under the same name.
    if (QTest::currentDataTag() == QLatin1String("signed with another key"))
        grabDialog(&dialog, QStringLiteral("download-refused.png"));
}

void TestDownloadApp::progressTexts_data()
{
    QTest::addColumn<qint64>("done");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<qint64>("elapsed");
    QTest::addColumn<QString>("time");
    QTest::addColumn<QString>("rate");

    // The expected rates come from whole megabytes and whole seconds, while the copied amount
    // keeps two decimals. 700 KB are 700 / 1024 = 0.68 MB, so no whole megabyte and an empty rate.
    const qint64 MB = 1048576;
    QTest::newRow("700 KB after 5 s: no whole megabyte, no rate")
        << 700 * qint64(1024) << 12 * MB << qint64(5000)
        << "Time Elapsed: 5 sec (0.68 MB of  12.00 MB copied) " << QString();
    // 3.9 MB count as 3 for the rate: 3 * 1024 KB / 2 s = 1536 KB/sec.
    QTest::newRow("3.9 MB after 2 s")
        << qint64(3.9 * MB) << 12 * MB << qint64(2000) << "Time Elapsed: 2 sec (3.90 MB of  12.00 MB copied) "
        << "Transfer Rate: 1536 KB/sec ";
    // Both numbers are cut off: 1 MB in 3 s is 1024 / 3 = 341 KB/sec. 49 / 4 MB is the 12.25 MB
    // total.
    QTest::newRow("1.5 MB of 12.25 MB after 3.9 s")
        << 3 * MB / 2 << 49 * MB / 4 << qint64(3900) << "Time Elapsed: 3 sec (1.50 MB of  12.25 MB copied) "
        << "Transfer Rate: 341 KB/sec ";
    // 999 ms are 0 whole seconds, which cannot be divided by, so the rate is empty although 5 MB
    // are in.
    QTest::newRow("first second: 0 sec, rate kept")
        << 5 * MB << 12 * MB << qint64(999) << "Time Elapsed: 0 sec (5.00 MB of  12.00 MB copied) "
        << QString();
    // An unknown total is passed as 0 and printed as 0.00 MB. The rate does not need it: 2 * 1024
    // KB / 1 s = 2048 KB/sec.
    QTest::newRow("no length") << 2 * MB << qint64(0) << qint64(1000)
                               << "Time Elapsed: 1 sec (2.00 MB of  0.00 MB copied) "
                               << "Transfer Rate: 2048 KB/sec ";
}

void TestDownloadApp::progressTexts()
{
    QFETCH(qint64, done);
    QFETCH(qint64, total);
    QFETCH(qint64, elapsed);
    QFETCH(QString, time);
    QFETCH(QString, rate);
    const DownloadProgress progress = DownloadProgress::describe(done, total, elapsed);
    QCOMPARE(progress.timeElapsed, time);
    QCOMPARE(progress.transferRate, rate);
    // The bar takes the byte counts unscaled, so a total of 0 gives a maximum of 0 and with it the
    // busy bar.
    QCOMPARE(qint64(progress.barMaximum), total);
    QCOMPARE(qint64(progress.barValue), done);
}

void TestDownloadApp::refusesMisbehavingServer_data()
{
    QTest::addColumn<QByteArray>("file"); // the one that misbehaves
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("reason");
    QTest::newRow("endless archive") << QByteArray("Mailferry.zip") << "endless"
                                     << "larger than 4 MB";
    QTest::newRow("archive claims a length over the limit") << QByteArray("Mailferry.zip") << "claims"
                                                            << "larger than 4 MB";
    // The timeout set in the test is 300 ms, which the message gives in whole seconds, hence 0.
    QTest::newRow("archive stalls") << QByteArray("Mailferry.zip") << "stalls"
                                    << "sent nothing for 0 seconds";
    QTest::newRow("endless signature") << QByteArray("Mailferry.zip.sig") << "endless"
                                       << "longer than 1024 bytes";
    QTest::newRow("signature stalls") << QByteArray("Mailferry.zip.sig") << "stalls"
                                      << "sent nothing for 0 seconds";
}

// Whatever the server sends, memory stays flat, the download ends with its
// cause, and the installed application stays as it was.
void TestDownloadApp::refusesMisbehavingServer()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, how);
    QFETCH(QString, reason);
    // Small enough to be reached quickly, yet above the roughly 1.5 MB of m_zip, so the genuine
    // archive still gets through in the rows about the signature.
    QDownloadApp::setArchiveLimit(4 * 1048576);
    QDownloadApp::setStallTimeout(300);
    // Both files start out genuine; the response set further down replaces the one under test, so
    // nothing else can cause the failure.
    m_server.setResponse("Mailferry.zip", HttpTestServer::Response::ok(m_zip));
    m_server.setResponse("Mailferry.zip.sig", HttpTestServer::Response::ok(m_signature));
    const auto junk = HttpTestServer::Response::ok(QByteArray(64 * 1024, 'x'));
    // "endless" repeats the 64 KB of junk without stopping. "claims" announces 100 << 30 bytes,
    // which is 100 GB and needs 64 bits, but sends only 1000. The remaining case sends 10 bytes of
    // the genuine file and then falls silent.
    if (how == QLatin1String("endless"))
        m_server.setResponse(file, junk.repeatedForEver());
    else if (how == QLatin1String("claims"))
        m_server.setResponse(file, junk.claiming(qint64(100) << 30).heldAfter(1000));
    else
        m_server.setResponse(
            file, HttpTestServer::Response::ok(file.endsWith(".sig") ? m_signature : m_zip).heldAfter(10));

    QDownloadApp dialog;
    dialog.show();
    QTRY_VERIFY_WITH_TIMEOUT(dialog.RestartLabel->isVisible(), InstallTimeout);

    const QString text = dialog.RestartLabel->text();
    QVERIFY2(text.contains(reason), qPrintable(text));
    QVERIFY2(text.contains(QLatin1String("has not been changed")), qPrintable(text));
    QVERIFY(!dialog.OkButton->isVisible());
    // The sum allows for an archive up to the limit, one genuine archive and 16 MB that the server
    // may have sent before the client hung up. An endless answer read without a limit would soon
    // pass it.
    QVERIFY2(m_server.bodyBytesSent() < 4 * 1048576 + m_zip.size() + 16 * 1048576,
        qPrintable(QString::number(m_server.bodyBytesSent())));
    if (how == QLatin1String("claims"))
        QVERIFY(m_server.bodyBytesSent() <= 1000);
    verifyOldApplicationUntouched();
    m_server.release();
}

// A full disk (here: a file size limit, with its signal ignored) is named
// as such, not as "Unknown error".
void TestDownloadApp::fullDiskNamesTheCause()
{
    m_server.setResponse("Mailferry.zip", HttpTestServer::Response::ok(m_zip));
    struct rlimit saved;
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Writing past the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets
    // the write fail with EFBIG, the error looked for below.
    const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // 256 KB is well below the size of the archive. Only the soft limit is lowered, so the process
    // may raise it again afterwards.
    small.rlim_cur = 256 * 1024;
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The text outlives the dialog so that it is checked after the limit is lifted. A failing
    // check returns at once and would otherwise leave the remaining tests under the limit.
    QString text;
    {
        QDownloadApp dialog;
        QTRY_VERIFY_WITH_TIMEOUT(dialog.RestartLabel->isVisibleTo(&dialog), InstallTimeout);
        text = dialog.RestartLabel->text();
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, oldHandler);

    QVERIFY2(text.contains(QString::fromLocal8Bit(std::strerror(EFBIG))), qPrintable(text));
    QVERIFY2(text.contains(DownloadedArchive), qPrintable(text));
    verifyOldApplicationUntouched();
}

// A second download, from a hidden dialog or another instance, is told and
// never touches the first one's archive.
void TestDownloadApp::oneDownloadAtATime()
{
    m_server.setResponse("Mailferry.zip", HttpTestServer::Response::ok(m_zip).heldAfter(m_zip.size() / 2));
    m_server.setResponse("Mailferry.zip.sig", HttpTestServer::Response::ok(m_signature));
    // Not shown, so this is the hidden dialog whose download is still running when the second one
    // is created.
    QDownloadApp first;
    // Everything before the pause is in.
    QTRY_COMPARE(first.ExeDownLoadProgressBar->value(), int(m_zip.size() / 2));

    QDownloadApp second;
    // Checked without waiting: the second dialog refuses while it is being constructed.
    QVERIFY(second.RestartLabel->isVisibleTo(&second));
    QVERIFY2(second.RestartLabel->text().contains(QLatin1String("already in progress")),
        qPrintable(second.RestartLabel->text()));
    // Still the first dialog's request alone, so the second one never contacted the server.
    QCOMPARE(m_server.requestedPaths(), QList<QByteArray> { "/mailferry/Mailferry.zip" });

    // The first download has to finish as if nothing had happened, which shows that its archive
    // was left alone.
    m_server.release();
    QTRY_VERIFY2_WITH_TIMEOUT(
        first.OkButton->isVisibleTo(&first), qPrintable(first.RestartLabel->text()), InstallTimeout);
    QCOMPARE(snapshot(m_bundle), m_newTree);
}

// opt/Mailferry.app -> releases/Mailferry-1.0.app: the update replaces the
// link's target, and the link goes on working.
void TestDownloadApp::bundleReachedThroughLink()
{
    const QString releases = m_root->filePath(QStringLiteral("releases"));
    const QString opt = m_root->filePath(QStringLiteral("opt"));
    const QString target = releases + QStringLiteral("/Mailferry-1.0.app");
    makeTree(target, bundleEntries("old"));
    QVERIFY(QDir().mkpath(opt));
    // The link is relative and is resolved from opt, where it lies, not from the current folder.
    QVERIFY(
        QFile::link(QStringLiteral("../releases/Mailferry-1.0.app"), opt + QStringLiteral("/Mailferry.app")));
    // Replaces the override from init(). The bundle made there stays in the install folder as a
    // bystander, and the last check makes sure that it is still the old version.
    SetApplicationDirOverride(opt + QStringLiteral("/Mailferry.app/Contents/MacOS"));
    m_server.setResponse("Mailferry.zip", HttpTestServer::Response::ok(m_zip));
    m_server.setResponse("Mailferry.zip.sig", HttpTestServer::Response::ok(m_signature));

    QDownloadApp dialog;
    QTRY_VERIFY2_WITH_TIMEOUT(
        dialog.OkButton->isVisibleTo(&dialog), qPrintable(dialog.RestartLabel->text()), InstallTimeout);

    // No leftovers may remain next to the link or next to its target. symLinkTarget() returns an
    // absolute path, so it can be compared with target although the link is relative.
    QCOMPARE(namesIn(opt), QStringList { QStringLiteral("Mailferry.app") });
    QCOMPARE(QFileInfo(opt + QStringLiteral("/Mailferry.app")).symLinkTarget(), target);
    QCOMPARE(namesIn(releases), QStringList { QStringLiteral("Mailferry-1.0.app") });
    QCOMPARE(snapshot(target), m_newTree);
    QCOMPARE(snapshot(m_bundle), m_oldTree);
}

void TestDownloadApp::okEndsWithoutCloseQuestion()
{
    m_server.setResponse("Mailferry.zip", HttpTestServer::Response::ok(m_zip));
    m_server.setResponse("Mailferry.zip.sig", HttpTestServer::Response::ok(m_signature));
    QDownloadApp dialog;
    QTRY_VERIFY_WITH_TIMEOUT(dialog.OkButton->isVisibleTo(&dialog), InstallTimeout);

    // Never in the middle of a conversion.
    ConversionRunning = true;
    m_quits = 0;
    MessageBox::setNextAnswer(QMessageBox::Ok);
    dialog.OkButton->click();
    // OK is refused while a conversion runs, and the dialog stays usable: the same button ends the
    // program further down.
    QCOMPARE(m_quits, 0);
    QCOMPARE(MessageBox::shownTexts(),
        QStringList {
            QStringLiteral("Mailferry\nApplication Running !!\nPlease halt the current process to Exit.") });

    ConversionRunning = false;
    // Clears the box from the first click, so that the last check sees only what the second click
    // brings up.
    MessageBox::clearHistory();
    dialog.OkButton->click();
    QCOMPARE(m_quits, 1);
    QCOMPARE(MessageBox::shownTexts(), QStringList());
}

// The success box closed with Escape: the old program keeps running from a
// bundle that now holds the new version. It does not end, says that a
// restart brings the new version, and checks nothing more.
void TestDownloadApp::escapeAfterInstallKeepsOldProgramHonest()
{
    m_server.setResponse("Mailferry.zip", HttpTestServer::Response::ok(m_zip));
    m_server.setResponse("Mailferry.zip.sig", HttpTestServer::Response::ok(m_signature));
    // Serves as the main window: it is the dialog's parent and later the window that the update
    // checks are started from.
    QWidget window;
    window.show();
    auto *dialog = new QDownloadApp(&window);
    dialog->show();
    QTRY_VERIFY_WITH_TIMEOUT(dialog->OkButton->isVisible(), InstallTimeout);
    m_quits = 0;
    // Escape only closes the dialog. The quit handler must not be called, since the user did not
    // press OK.
    QTest::keyClick(dialog, Qt::Key_Escape);
    QVERIFY(!dialog->isVisible());
    QCOMPARE(m_quits, 0);

    // Also forgets the paths requested so far, so the last check counts only what comes after the
    // install.
    m_server.clear();
    MessageBox::setNextAnswer(QMessageBox::Ok);
    CheckForUpdatesOnRequest(&window);
    QCOMPARE(MessageBox::shownTexts(),
        QStringList { QStringLiteral("Mailferry\nMailferry was updated to %1. Restart Mailferry to use it.")
                          .arg(QLatin1String(newerVersion())) });
    // A null result means that no check was started.
    QCOMPARE(StartSilentUpdateCheck(&window), nullptr);
    // Runs the event loop for 50 ms, so that a request sent by mistake would reach the server
    // before the paths are compared.
    QTest::qWait(50);
    QCOMPARE(m_server.requestedPaths(), QList<QByteArray>());
}

// The test class is declared in a .cpp file, so the code moc generates for its Q_OBJECT has to be
// included here, after the class.
QTEST_MAIN(TestDownloadApp)
#include "tst_downloadapp.moc"
