/*
 * Runs the update check through its two entry points, StartSilentUpdateCheck() and
 * CheckForUpdatesOnRequest(), against a local HTTP server whose replies each test scripts. init()
 * makes a fresh window and server, points MAILFERRY_UPDATE_URL at that server and resets the
 * process-wide variables that a check reads or writes. A test then starts a check as a child of
 * the window and lets the event loop run until the check is done. What happened is read from those
 * variables, the saved version file, the visible windows, the recorded message box texts and the
 * paths the server was asked for.
 */
#include "CheckUpdate.h"
#include "DownloadApp.h"
#include "HttpTestServer.h"
#include "MessageBox.h"
#include "SelfUpdate.h"
#include "UpdateCommands.h"
#include "UpdateFixtures.h"
#include "UpdateLock.h"
#include "UpdateOffers.h"
#include "UpdateState.h"
#include "UpdateTestSupport.h"
#include "run/JobState.h"

using namespace UpdateFixtures;

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

#include <memory>

namespace {

QByteArray majorVersion()
{
    return QByteArray::number(runningVersion().split('.').first().toUInt() + 1) + ".0.0.0";
}

} // namespace

// The silent check against a real HTTP server on 127.0.0.1: what it offers,
// what it remembers, and that every failure stays silent.
class TestUpdateCheck : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    // Qt Test runs a slot once for each row of the table that the slot of the same name ending in
    // _data has filled.
    void outcome_data();
    void outcome();
    void failureIsSilent_data();
    void failureIsSilent();
    void windowGoesWhileServerIsSilent();
    void cancelKeepsUpdateAvailable_data();
    void cancelKeepsUpdateAvailable();
    void acceptHandsOverToDownload_data();
    void acceptHandsOverToDownload();
    void menuDuringConversionDoesNothing();
    void menuAlwaysAsksTheServer();
    void menuAfterFoundUpdateChecksAgain();
    void menuWhileAnUpdateIsInProgress();
    void packageManagedCopyNeverChecks();
    void updatedBundleAsksForRestart();
    void menuDuringStartUpCheckJoinsIt();

private:
    QCheckUpdate *runCheck();
    QList<QWidget *> visibleWindows() const;
    void writeVersionFile(const QByteArray &contents);

    // Holds the bundles that the tests pretend to run from. It lasts as long as the test object,
    // so the Mailferry.app made in initTestCase() serves all tests.
    QTemporaryDir m_apps;
    // Parent of the checks, which in turn are parents of the offers they open, so resetting it
    // destroys them all.
    std::unique_ptr<QWidget> m_window;
    // New for each test, so that requestedPaths() starts out empty and can be compared with exact
    // counts.
    std::unique_ptr<HttpTestServer> m_server;
};

void TestUpdateCheck::initTestCase()
{
    // Has to come before the first use of a standard path, so that settings and update files go to
    // the test locations and not to those of the user's own Mailferry.
    QStandardPaths::setTestModeEnabled(true);
    // Each test program has an update folder of its own.
    QVERIFY(UpdateFolder().startsWith(qEnvironmentVariable("HOME")));
    runFrom(m_apps.filePath(QStringLiteral("Mailferry.app")));
}

// Puts all shared state back before each test and not after it: a failing QVERIFY leaves a test
// half-way, with whatever it had set until then.
void TestUpdateCheck::init()
{
    // Long enough that a slow machine does not turn a good reply into a timeout. The one test that
    // wants a timeout shortens this to 300 for itself.
    QCheckUpdate::setRequestTimeout(30 * 1000);
    // Removed before InitUpdateSettings() runs, so that a version recorded by the test before is
    // not read back.
    QFile::remove(UpdateSettingsFilePath());
    InitUpdateSettings();
    QFile::remove(VersionFilePath());
    UpdateAvailable = false;
    UpdateCheckFailure.clear();
    PendingUpdate = {};
    ConversionRunning = false;
    // Two tests run from some other place, so the program's folder is pointed back at the good
    // bundle each time.
    SetApplicationDirOverride(m_apps.filePath(QStringLiteral("Mailferry.app/Contents/MacOS")));
    MessageBox::clearHistory();
    m_window = std::make_unique<QWidget>();
    m_window->show();
    m_server = std::make_unique<HttpTestServer>();
    QVERIFY(m_server->listen());
    qputenv("MAILFERRY_UPDATE_URL", m_server->baseUrl().toUtf8());
}

// Also runs after a failed test. The window goes first, so that a check still under way is
// destroyed while its server exists.
void TestUpdateCheck::cleanup()
{
    m_window.reset();
    m_server.reset();
    qunsetenv("MAILFERRY_UPDATE_URL");
}

// Starts a silent check and lets the event loop run until it ends. QVERIFY cannot be used in a
// function that returns a value, so a check that takes too long only gives a warning here, and the
// caller's comparisons decide. The check belongs to m_window; callers must not delete it.
QCheckUpdate *TestUpdateCheck::runCheck()
{
    QCheckUpdate *check = StartSilentUpdateCheck(m_window.get());
    if (!waitForCheck(check))
        qWarning("the check did not finish");
    return check;
}

// Leaves out the main window, which is shown all the time, so an empty list means that no offer or
// download is on screen.
QList<QWidget *> TestUpdateCheck::visibleWindows() const
{
    return visibleWindowsBesides(m_window.get());
}

// Plants a version file as if something earlier had left it. The update folder may not exist yet
// and is prepared first. A failing QVERIFY leaves only this function: the test is marked as
// failed, but its caller goes on.
void TestUpdateCheck::writeVersionFile(const QByteArray &contents)
{
    QVERIFY(PrepareUpdateFolder());
    QFile file(VersionFilePath());
    QVERIFY(OpenFreshFile(file, VersionFilePath()));
    QCOMPARE(file.write(contents), contents.size());
}

void TestUpdateCheck::outcome_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("installed"); // "VNo" in the store; empty: no such key
    QTest::addColumn<QString>("offer"); // "minor", "major" or empty for none
    QTest::addColumn<QString>("details"); // the offer's text box
    QTest::addColumn<QString>("pending"); // PendingUpdate.version

    // Versions relative to this build: one number up is an update, the first
    // number up a major one.
    const QByteArray running = runningVersion();
    const QByteArray minor = newerVersion();
    const QByteArray major = majorVersion();
    const QByteArray older = "0.9.0.0";
    const QString installed = QString::fromLatin1(running);
    const auto offered = [](const char *product, const QByteArray &line) {
        return QStringLiteral("New version details: \n") + QLatin1String(product) + QString::fromLatin1(line)
            + QLatin1Char('\n');
    };
    const QString minorText = offered("Update: Mailferry ", minor);
    QTest::newRow("same as this build") << running + '\n'
                                        << installed << ""
                                        << ""
                                        << "";
    QTest::newRow("same as this build, nothing recorded") << running + '\n'
                                                          << ""
                                                          << ""
                                                          << ""
                                                          << "";
    QTest::newRow("minor") << minor + '\n' << installed << "minor" << minorText << QString(minor);
    QTest::newRow("minor, nothing recorded, no line end") << minor << ""
                                                          << "minor" << minorText << QString(minor);
    // Only the first line counts, without its CR. The running version in the second line must
    // reach neither the offer's text nor the pending version.
    QTest::newRow("major, CRLF and release notes")
        << major + "\r\n" + running + " is out of date\r\n"
        << installed << "major" << offered("Update: Mailferry", major) << QString(major);
    // The text box shows the line with its blanks, while the pending version is the trimmed
    // number.
    QTest::newRow("blanks around the line")
        << "  " + minor + " \t\n"
        << installed << "minor" << offered("Update: Mailferry ", "  " + minor + " \t") << QString(minor);
    // Numbers compare by value: 11 is more than 1, not a text that holds it.
    QTest::newRow("multi-digit major")
        << "1" + major + '\n'
        << installed << "major" << offered("Update: Mailferry", "1" + major) << QString("1" + major);
    // The recorded version does not decide; the running build does.
    QTest::newRow("recorded as installed, newer than this build") << minor
            + '\n' << QString(minor) << "minor" << minorText << QString(minor);
    // Below the running build, so there is no offer, yet outcome() still expects the file to be
    // saved.
    QTest::newRow("older signed release") << older + '\n'
                                          << installed << ""
                                          << ""
                                          << "";
    // The number alone would be a minor update. The word behind it spoils the whole line; it is
    // not read up to the blank and accepted.
    QTest::newRow("version and a word") << minor + " beta\n"
                                        << installed << ""
                                        << ""
                                        << "";
    QTest::newRow("empty file") << QByteArray() << installed << ""
                                << ""
                                << "";
    QTest::newRow("not a version") << QByteArray("<html>maintenance</html>\n") << installed << ""
                                   << ""
                                   << "";
    // By its value this would be a major update, but the number is 32 characters long (three times
    // nine digits and a dot, then two digits), and its length rules it out.
    QTest::newRow("too long for the record")
        << QByteArray("999999999.999999999.999999999.99\n") << installed << ""
        << ""
        << "";
}

// Whatever is offered, a check that gets its answer makes one request, saves the body and leaves
// the recorded version alone. Only the dialog and PendingUpdate depend on the row.
void TestUpdateCheck::outcome()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, installed);
    QFETCH(QString, offer);
    QFETCH(QString, details);
    QFETCH(QString, pending);

    // An empty column stands for a missing key, not for a key with an empty value. Reading a
    // missing key gives an empty string, so the comparison after the check covers both cases.
    if (installed.isEmpty())
        UpdateSettingsStore()->remove(QLatin1String(VNoKey));
    else
        UpdateSettingsStore()->setValue(QLatin1String(VNoKey), installed);
    // Start from the opposite of what an offer sets, so that a check which
    // finds nothing is seen to leave the flag alone.
    UpdateAvailable = offer.isEmpty();
    m_server->serve(200, "OK", body);

    QCheckUpdate *check = runCheck();

    QCOMPARE(m_server->requestedPaths(), QList<QByteArray>({ "/mailferry/Mailferry.txt" }));
    // True in every row, for two reasons: an offer has turned the false it started with into true,
    // and a check without an offer has left the true it started with.
    QVERIFY(UpdateAvailable);
    QCOMPARE(MessageBox::shownTexts(), QStringList());
    QFile saved(VersionFilePath());
    QVERIFY(saved.open(QIODevice::ReadOnly));
    // Saved byte for byte, with line ends, blanks and release notes, even if the body is empty or
    // holds no version.
    QCOMPARE(saved.readAll(), body);
    // Finding a version is not installing it, so the check must not write this key.
    QCOMPARE(UpdateSettingsStore()->value(QLatin1String(VNoKey)).toString(), installed);

    QDialog *shown = nullptr;
    if (offer == QLatin1String("minor"))
        shown = check->findChild<QShowUpdate *>();
    else if (offer == QLatin1String("major"))
        shown = check->findChild<QMajorUpdate *>();
    // The expected offer and nothing else: a second dialog, or one of the wrong kind, makes the
    // lists differ.
    QCOMPARE(visibleWindows(), shown ? QList<QWidget *>({ shown }) : QList<QWidget *>());
    if (!shown)
        return;
    QCOMPARE(shown->findChild<QTextEdit *>(QStringLiteral("textEdit"))->toPlainText(), details);
    // Catches a picture that did not load, which would leave the label blank without any error.
    QVERIFY(!shown->findChild<QLabel *>(QStringLiteral("label_2"))->pixmap().isNull());
    const bool major = offer == QLatin1String("major");
    QCOMPARE(QString::fromLatin1(PendingUpdate.type), major ? "Major" : "Minor");
    QCOMPARE(QString::fromLatin1(PendingUpdate.version), pending);
    QCOMPARE(QString::fromLatin1(PendingUpdate.title), major ? "Major Update" : "Minor Update");
}

void TestUpdateCheck::failureIsSilent_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("reason"); // recorded for "Check for Updates..."
    QTest::newRow("404") << "404"
                         << "404 Not Found";
    QTest::newRow("connection dropped part-way") << "drop"
                                                 << "closed";
    QTest::newRow("nobody listening") << "closed"
                                      << "refused";
    QTest::newRow("server never answers") << "silent"
                                          << "did not answer";
    // The 1000 bytes are sent again and again, so the fifth round, at 5000 bytes, is past the
    // limit. The check has to stop by what has arrived.
    QTest::newRow("endless version file") << "endless"
                                          << "larger than 4096 bytes";
    // Here the announced length is over the limit but only 100 bytes arrive. A check that merely
    // counted bytes would go on waiting for the rest.
    QTest::newRow("length over the limit") << "long"
                                           << "larger than 4096 bytes";
}

// Starts with an update known and a version file on disk, then lets the check fail. The failure
// has to take both back, show nothing and leave its reason in UpdateCheckFailure.
void TestUpdateCheck::failureIsSilent()
{
    QFETCH(QString, server);
    QFETCH(QString, reason);
    const auto nines = HttpTestServer::Response::ok(QByteArray(1000, '9'));
    if (server == QLatin1String("endless")) {
        m_server->setDefaultResponse(nines.repeatedForEver());
    } else if (server == QLatin1String("long")) {
        // Claims ten gigabytes, sends a hundred bytes.
        m_server->setDefaultResponse(nines.claiming(qint64(10) << 30).heldAfter(100));
    } else if (server == QLatin1String("404")) {
        // The body is a valid version on purpose: the status has to decide, and the body of an
        // error page must not be offered.
        m_server->serve(404, "Not Found", "2.0.0.0\n");
    } else if (server == QLatin1String("drop")) {
        // Announces 100 bytes and sends 8. They form a complete version line, so only noticing the
        // early end keeps it from being taken for an answer.
        m_server->serveRawThenDrop("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n2.0.0.0\n");
    } else if (server == QLatin1String("silent")) {
        m_server->serveNothing();
        // Well below the 10 seconds that the wait further down allows, so the check's own timeout
        // ends it.
        QCheckUpdate::setRequestTimeout(300);
    } else {
        // Listening finds a free port, and leaving this block closes it again. The check is then
        // sent to a port where nobody listens.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        qputenv("MAILFERRY_UPDATE_URL",
            QByteArray("http://127.0.0.1:") + QByteArray::number(closed.serverPort()));
    }
    // Set by hand so that the flag is seen to be cleared, and not merely never set.
    UpdateAvailable = true;
    writeVersionFile("2.0.0.0\n");

    QCheckUpdate *check = StartSilentUpdateCheck(m_window.get());
    // The request runs through the event loop: building the check never waits.
    QVERIFY(check->isRunning());
    QTRY_VERIFY_WITH_TIMEOUT(!check->isRunning(), 10000);

    // This is where failing differs from finding nothing new: in outcome() the flag and the file
    // stay, here both go.
    QVERIFY(!UpdateAvailable);
    QVERIFY(!QFile::exists(VersionFilePath()));
    QCOMPARE(visibleWindows(), QList<QWidget *>());
    QCOMPARE(MessageBox::shownTexts(), QStringList());
    QVERIFY2(UpdateCheckFailure.contains(reason, Qt::CaseInsensitive), qPrintable(UpdateCheckFailure));
    // However much the server offers, the check takes little of it.
    QVERIFY2(
        m_server->bodyBytesSent() < 16 * 1024 * 1024, qPrintable(QString::number(m_server->bodyBytesSent())));
    m_server->release();
}

// Closing the program in the middle of a request destroys the check while its reply is still
// pending.
void TestUpdateCheck::windowGoesWhileServerIsSilent()
{
    m_server->serveNothing();
    QCheckUpdate *check = StartSilentUpdateCheck(m_window.get());
    // The request must have reached the server before the window goes, or the test would end a
    // check that had nothing pending yet.
    QTRY_COMPARE(m_server->requestedPaths().size(), 1);
    QVERIFY(check->isRunning());

    m_window.reset();
    // Whatever the network client still has to say must find no dead dialog.
    QTest::qWait(100);
    QCOMPARE(MessageBox::shownTexts(), QStringList());
}

void TestUpdateCheck::cancelKeepsUpdateAvailable_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("minor") << newerVersion() + '\n';
    QTest::newRow("major") << majorVersion() + '\n';
}

// Cancel closes the offer and deletes the saved version file, but the update stays known: the flag
// and the pending version are kept.
void TestUpdateCheck::cancelKeepsUpdateAvailable()
{
    QFETCH(QByteArray, body);
    m_server->serve(200, "OK", body);
    runCheck();
    const QList<QWidget *> shown = visibleWindows();
    QCOMPARE(shown.size(), 1);
    // A copy, so that a change made to the global record by the click can be seen afterwards.
    const PendingUpdateRecord before = PendingUpdate;

    QTest::mouseClick(
        shown.first()->findChild<QPushButton *>(QStringLiteral("CancelButton")), Qt::LeftButton);

    QCOMPARE(visibleWindows(), QList<QWidget *>());
    QVERIFY(!QFile::exists(VersionFilePath()));
    QVERIFY(UpdateAvailable);
    QCOMPARE(QByteArray(PendingUpdate.version), QByteArray(before.version));
}

void TestUpdateCheck::acceptHandsOverToDownload_data()
{
    // Both kinds of offer have the same two buttons, so the rows of the cancel test serve here
    // too.
    cancelKeepsUpdateAvailable_data();
}

void TestUpdateCheck::acceptHandsOverToDownload()
{
    QFETCH(QByteArray, body);
    m_server->serve(200, "OK", body);
    runCheck();
    // value(0) gives null for an empty list, where first() must not be called, so a missing offer
    // fails the next line instead of crashing the test.
    QWidget *offer = visibleWindows().value(0);
    QVERIFY(offer);
    // The archive is not there: the download says so and the test answers.
    m_server->serve(404, "Not Found", "");
    // Set before the click, because the download's complaint can come as soon as the event loop
    // runs.
    MessageBox::setNextAnswer(QMessageBox::Ok);

    QTest::mouseClick(offer->findChild<QPushButton *>(QStringLiteral("UpdateButton")), Qt::LeftButton);

    // Hidden but still alive: the offer is the parent of the download that takes its place, and
    // deleting it would end the download.
    QVERIFY(!offer->isVisible());
    const QList<QDownloadApp *> downloads = offer->findChildren<QDownloadApp *>();
    QCOMPARE(downloads.size(), 1);
    QCOMPARE(visibleWindows(), QList<QWidget *>({ downloads.first() }));
    QTRY_VERIFY(m_server->requestedPaths().contains("/mailferry/Mailferry.zip"));
}

void TestUpdateCheck::menuDuringConversionDoesNothing()
{
    m_server->serve(200, "OK", "2.0.0.0\n");
    ConversionRunning = true;
    // With an update already known and without one: neither may start a check while a conversion
    // runs.
    for (bool available : { true, false }) {
        UpdateAvailable = available;
        CheckForUpdatesOnRequest(m_window.get());
        QCOMPARE(m_window->findChildren<QCheckUpdate *>().size(), 0);
    }
    // A request would only go out once the event loop runs. Counting at once would find none even
    // if one had been started.
    QTest::qWait(50);
    QCOMPARE(m_server->requestedPaths().size(), 0);
    QCOMPARE(MessageBox::shownTexts(), QStringList());
    QCOMPARE(visibleWindows(), QList<QWidget *>());
}

// The menu asks the server every time: after a failed check (and says why
// when it fails again), and after one that found nothing, for the server may
// have a new version by now.
void TestUpdateCheck::menuAlwaysAsksTheServer()
{
    m_server->serve(404, "Not Found", "");
    runCheck();
    QCOMPARE(m_server->requestedPaths().size(), 1);

    MessageBox::setNextAnswer(QMessageBox::Ok);
    CheckForUpdatesOnRequest(m_window.get());
    QTRY_COMPARE(MessageBox::shownTexts(),
        QStringList(
            { "Mailferry\nMailferry could not check for updates.\nThe server answered 404 Not Found." }));
    // The first request came from the silent check. The second shows that the menu did not simply
    // repeat the failure already recorded.
    QCOMPARE(m_server->requestedPaths().size(), 2);

    m_server->serve(200, "OK", runningVersion() + '\n');
    // The history grows with each message box, so it is emptied to let the next comparison see
    // only the new one.
    MessageBox::clearHistory();
    MessageBox::setNextAnswer(QMessageBox::Ok);
    CheckForUpdatesOnRequest(m_window.get());
    QTRY_COMPARE(MessageBox::shownTexts(), QStringList({ "Mailferry\nThere are no updates available.\n" }));
    QCOMPARE(m_server->requestedPaths().size(), 3);
    // A check that succeeds also clears the reason which the failed one before it had recorded.
    QVERIFY(UpdateCheckFailure.isEmpty());

    // Hours later the server has a new version: the menu finds it.
    m_server->serve(200, "OK", newerVersion() + '\n');
    MessageBox::clearHistory();
    CheckForUpdatesOnRequest(m_window.get());
    QTRY_COMPARE(m_server->requestedPaths().size(), 4);
    QTRY_COMPARE(visibleWindows().size(), 1);
    QVERIFY(qobject_cast<QShowUpdate *>(visibleWindows().first()));
    // The offer is the answer to the menu, so no message box comes with it.
    QCOMPARE(MessageBox::shownTexts(), QStringList());
}

void TestUpdateCheck::menuAfterFoundUpdateChecksAgain()
{
    m_server->serve(200, "OK", newerVersion() + '\n');
    runCheck();
    QTest::mouseClick(
        visibleWindows().value(0)->findChild<QPushButton *>(QStringLiteral("CancelButton")), Qt::LeftButton);
    QCOMPARE(visibleWindows(), QList<QWidget *>());

    m_server->serve(200, "OK", majorVersion() + '\n');
    CheckForUpdatesOnRequest(m_window.get());
    // The silent check is finished but still a child of the window, hence two. Children are listed
    // in the order they were added, so the last one is the menu's.
    const QList<QCheckUpdate *> checks = m_window->findChildren<QCheckUpdate *>(Qt::FindDirectChildrenOnly);
    QCOMPARE(checks.size(), 2);
    QTRY_VERIFY(!checks.last()->isRunning());

    QCOMPARE(m_server->requestedPaths().size(), 2);
    QCOMPARE(MessageBox::shownTexts(), QStringList());
    // The cancelled minor offer stays hidden, and the second answer decides which kind is shown
    // now.
    QCOMPARE(visibleWindows(), QList<QWidget *>({ checks.last()->findChild<QMajorUpdate *>() }));
    QCOMPARE(QByteArray(PendingUpdate.version), majorVersion());
}

// One update at a time: while a download holds the update folder, here or
// in another instance, a check writes nothing there and says so.
void TestUpdateCheck::menuWhileAnUpdateIsInProgress()
{
    m_server->serve(200, "OK", newerVersion() + '\n');
    UpdateAvailable = true;
    // Plays the part of the download. The lock is taken by this very process, so the check must
    // not regard a lock held here as its own.
    UpdateLock download;
    FileError error;
    QVERIFY2(download.acquire(&error), qPrintable(error.text()));
    // A failed check normally deletes this file. When it fails for want of the lock, the file
    // belongs to whoever holds the lock and must stay as it is.
    writeVersionFile("left by the download\n");

    MessageBox::setNextAnswer(QMessageBox::Ok);
    CheckForUpdatesOnRequest(m_window.get());
    QTRY_COMPARE(MessageBox::shownTexts(),
        QStringList({ "Mailferry\nMailferry could not check for updates.\n"
                      "An update of Mailferry is already in progress." }));
    // The lock comes before the request: without it the server is not even asked.
    QCOMPARE(m_server->requestedPaths().size(), 0);
    QFile file(VersionFilePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("left by the download\n"));

    // Once it is over, the lock is free again.
    download.release();
    runCheck();
    QCOMPARE(m_server->requestedPaths().size(), 1);
    QCOMPARE(visibleWindows().size(), 1);
}

// Not running from a Mailferry bundle (installed to bin/ by a package, for
// example): no check, no update folder, and the menu says who updates it.
void TestUpdateCheck::packageManagedCopyNeverChecks()
{
    // Removed first, so that its absence at the end proves that none of the calls below has made
    // it.
    QDir(UpdateFolder()).removeRecursively();
    m_server->serve(200, "OK", newerVersion() + '\n');
    SetApplicationDirOverride(QString()); // the test program's own folder
    QVERIFY(!SelfUpdateEnabled());

    QCOMPARE(StartSilentUpdateCheck(m_window.get()), nullptr);
    // The flag makes no difference to such a copy. The menu is chosen twice, so the same text is
    // expected twice.
    for (bool available : { false, true }) {
        UpdateAvailable = available;
        MessageBox::setNextAnswer(QMessageBox::Ok);
        CheckForUpdatesOnRequest(m_window.get());
    }
    const QString text = QStringLiteral("Mailferry\nMailferry was installed by your system's package "
                                        "manager, which also brings its updates.");
    QCOMPARE(MessageBox::shownTexts(), QStringList({ text, text }));
    QCOMPARE(m_window->findChildren<QCheckUpdate *>().size(), 0);
    QTest::qWait(50);
    QCOMPARE(m_server->requestedPaths().size(), 0);
    QVERIFY(!QFileInfo::exists(UpdateFolder()));

    // A bundle without the application's identity is no Mailferry bundle either.
    const QString stuff = m_apps.filePath(QStringLiteral("stuff.app"));
    runFrom(stuff);
    // Has to be true with the plist in place, or the false below would not show that its removal
    // made the difference.
    QVERIFY(SelfUpdateEnabled());
    QVERIFY(QFile::remove(stuff + QStringLiteral("/Contents/Info.plist")));
    QVERIFY(!SelfUpdateEnabled());
}

// The bundle on disk is newer than the running program (another copy
// updated it): the menu says so, and neither it nor a start-up check asks the
// server. A bundle that is not newer changes nothing.
void TestUpdateCheck::updatedBundleAsksForRestart()
{
    // The server has something newer still. It must go unnoticed, since a restart is due before
    // any further update.
    m_server->serve(200, "OK", majorVersion() + '\n');
    const QString bundle = m_apps.filePath(QStringLiteral("Updated.app"));
    runFrom(bundle);
    const QString plist = bundle + QStringLiteral("/Contents/Info.plist");
    // Changes the version of the bundle on disk while that of the running program stays as it is,
    // which is how an update by another copy looks from here.
    const auto writePlist = [&plist](const QByteArray &version) {
        QFile file(plist);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(infoPlist(version)), infoPlist(version).size());
    };
    writePlist(newerVersion());

    // Null means that no check was started at all, just as for a copy that a package manager looks
    // after.
    QCOMPARE(StartSilentUpdateCheck(m_window.get()), nullptr);
    for (bool available : { false, true }) {
        UpdateAvailable = available;
        MessageBox::setNextAnswer(QMessageBox::Ok);
        CheckForUpdatesOnRequest(m_window.get());
    }
    const QString text
        = QStringLiteral("Mailferry\nMailferry was updated to %1. Restart Mailferry to use it.")
              .arg(QLatin1String(newerVersion()));
    QCOMPARE(MessageBox::shownTexts(), QStringList({ text, text }));
    QCOMPARE(m_window->findChildren<QCheckUpdate *>().size(), 0);
    QTest::qWait(50);
    QCOMPARE(m_server->requestedPaths().size(), 0);

    // An older version on disk is no update of this program.
    writePlist("0.0.0.1");
    // Empty unless the version on disk is higher than the running one. The running version itself,
    // tried next, is not higher either.
    QVERIFY(UpdatedBundleVersion().isEmpty());
    writePlist(runningVersion());
    QVERIFY(UpdatedBundleVersion().isEmpty());
    QVERIFY(SelfUpdateEnabled());
}

// The menu chosen while the start-up check waits for the server: one request,
// and its outcome said once, however often the menu is chosen meanwhile.
void TestUpdateCheck::menuDuringStartUpCheckJoinsIt()
{
    // Sends two bytes of the body and holds back the rest until release(), so the check is certain
    // to be still running when the menu is chosen.
    m_server->setDefaultResponse(HttpTestServer::Response::ok(runningVersion() + '\n').heldAfter(2));
    QCheckUpdate *startUp = StartSilentUpdateCheck(m_window.get());
    QTRY_COMPARE(m_server->requestedPaths().size(), 1);
    MessageBox::setNextAnswer(QMessageBox::Ok);
    CheckForUpdatesOnRequest(m_window.get());
    CheckForUpdatesOnRequest(m_window.get());
    // Both menu choices have joined the running check; neither has made one of its own.
    QCOMPARE(m_window->findChildren<QCheckUpdate *>().size(), 1);
    QCOMPARE(MessageBox::shownTexts(), QStringList());

    m_server->release();
    QTRY_VERIFY(!startUp->isRunning());
    QTRY_COMPARE(MessageBox::shownTexts(), QStringList({ "Mailferry\nThere are no updates available.\n" }));
    // Gives a second message box, one for each menu choice, time to show up before they are
    // counted.
    QTest::qWait(50);
    QCOMPARE(MessageBox::shownTexts().size(), 1);
    QCOMPARE(m_server->requestedPaths().size(), 1);
}

// Makes a full QApplication, which the windows need. The .moc file has to be included because the
// Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(TestUpdateCheck)
#include "tst_updatecheck.moc"
