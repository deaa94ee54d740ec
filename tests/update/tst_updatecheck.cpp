#include "CheckUpdate.h"
#include "DownloadApp.h"
#include "JobState.h"
#include "MessageBox.h"
#include "TestHttpServer.h"
#include "UpdateCommands.h"
#include "UpdateOffers.h"
#include "UpdateState.h"
#include "UpdateTestSupport.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTest>
#include <QTextEdit>

#include <memory>

// The silent check against a real HTTP server on 127.0.0.1: what it offers,
// what it remembers, and that every failure stays silent.
class TestUpdateCheck : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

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
    void menuAfterFailedCheckAsksNoServer();
    void menuAfterFoundUpdateChecksAgain();

private:
    QCheckUpdate *runCheck();
    QList<QWidget *> visibleWindows() const;
    void writeVersionFile(const QByteArray &contents);

    std::unique_ptr<QWidget> m_window;
    std::unique_ptr<TestHttpServer> m_server;
};

void TestUpdateCheck::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
}

void TestUpdateCheck::init()
{
    QCheckUpdate::setRequestTimeout(30 * 1000);
    QFile::remove(UpdateSettingsFilePath());
    InitUpdateSettings();
    QFile::remove(VersionFilePath());
    UpdateAvailable = false;
    PendingUpdate = {};
    ConversionRunning = false;
    MessageBox::clearHistory();
    m_window = std::make_unique<QWidget>();
    m_window->show();
    m_server = std::make_unique<TestHttpServer>();
    QVERIFY(m_server->listen());
    qputenv("MAILFERRY_UPDATE_URL", m_server->baseUrl().toUtf8());
}

void TestUpdateCheck::cleanup()
{
    m_window.reset();
    m_server.reset();
    qunsetenv("MAILFERRY_UPDATE_URL");
}

QCheckUpdate *TestUpdateCheck::runCheck()
{
    QCheckUpdate *check = StartSilentUpdateCheck(m_window.get());
    if (!waitForCheck(check))
        qWarning("the check did not finish");
    return check;
}

QList<QWidget *> TestUpdateCheck::visibleWindows() const
{
    return visibleWindowsBesides(m_window.get());
}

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

    const QString installed = QStringLiteral("1.0.0.0");
    QTest::newRow("same as this build, recorded as installed") << QByteArray("1.0.0.0\n") << installed << ""
                                                               << ""
                                                               << "";
    QTest::newRow("same as this build, nothing recorded") << QByteArray("1.0.0.0\n") << ""
                                                          << ""
                                                          << ""
                                                          << "";
    QTest::newRow("minor") << QByteArray("1.0.0.1\n") << installed << "minor"
                           << "New version details: \nUpdate: Mailferry 1.0.0.1\n"
                           << "1.0.0.1";
    QTest::newRow("minor, nothing recorded, no line end")
        << QByteArray("1.0.0.1") << ""
        << "minor"
        << "New version details: \nUpdate: Mailferry 1.0.0.1\n"
        << "1.0.0.1";
    QTest::newRow("major, CRLF and release notes")
        << QByteArray("2.0.0.0\r\n1.0.0.0 is out of date\r\n") << installed << "major"
        << "New version details: \nUpdate: Mailferry2.0.0.0\n"
        << "2.0.0.0";
    QTest::newRow("blanks around the line") << QByteArray("  1.0.0.1 \t\n") << installed << "minor"
                                            << "New version details: \nUpdate: Mailferry   1.0.0.1 \t\n"
                                            << "1.0.0.1";
    QTest::newRow("11.0.0.0 contains the installed version") << QByteArray("11.0.0.0\n") << installed << ""
                                                             << ""
                                                             << "";
    QTest::newRow("installed version and a word") << QByteArray("1.0.0.0 beta\n") << installed << ""
                                                  << ""
                                                  << "";
    QTest::newRow("update already installed") << QByteArray("1.0.0.1\n") << "1.0.0.1"
                                              << ""
                                              << ""
                                              << "";
    QTest::newRow("empty file") << QByteArray() << installed << ""
                                << ""
                                << "";
    QTest::newRow("not a version") << QByteArray("<html>maintenance</html>\n") << installed << ""
                                   << ""
                                   << "";
    QTest::newRow("too long for the record")
        << QByteArray("2.0.0.0 built 2024-01-01 from main\n") << installed << ""
        << ""
        << "";
}

void TestUpdateCheck::outcome()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, installed);
    QFETCH(QString, offer);
    QFETCH(QString, details);
    QFETCH(QString, pending);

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
    QVERIFY(UpdateAvailable);
    QCOMPARE(MessageBox::shownTexts(), QStringList());
    QFile saved(VersionFilePath());
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), body);
    QCOMPARE(UpdateSettingsStore()->value(QLatin1String(VNoKey)).toString(), installed);

    QDialog *shown = nullptr;
    if (offer == QLatin1String("minor"))
        shown = check->findChild<QShowUpdate *>();
    else if (offer == QLatin1String("major"))
        shown = check->findChild<QMajorUpdate *>();
    QCOMPARE(visibleWindows(), shown ? QList<QWidget *>({ shown }) : QList<QWidget *>());
    if (!shown)
        return;
    QCOMPARE(shown->findChild<QTextEdit *>(QStringLiteral("textEdit"))->toPlainText(), details);
    QVERIFY(!shown->findChild<QLabel *>(QStringLiteral("label_2"))->pixmap().isNull());
    const bool major = offer == QLatin1String("major");
    QCOMPARE(QString::fromLatin1(PendingUpdate.type), major ? "Major" : "Minor");
    QCOMPARE(QString::fromLatin1(PendingUpdate.version), pending);
    QCOMPARE(QString::fromLatin1(PendingUpdate.title), major ? "Major Update" : "Minor Update");
}

void TestUpdateCheck::failureIsSilent_data()
{
    QTest::addColumn<QString>("server");
    QTest::newRow("404") << "404";
    QTest::newRow("connection dropped part-way") << "drop";
    QTest::newRow("nobody listening") << "closed";
    QTest::newRow("server never answers") << "silent";
}

void TestUpdateCheck::failureIsSilent()
{
    QFETCH(QString, server);
    if (server == QLatin1String("404")) {
        m_server->serve(404, "Not Found", "2.0.0.0\n");
    } else if (server == QLatin1String("drop")) {
        m_server->serveRawThenDrop("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n2.0.0.0\n");
    } else if (server == QLatin1String("silent")) {
        m_server->serveNothing();
        QCheckUpdate::setRequestTimeout(300);
    } else {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        qputenv("MAILFERRY_UPDATE_URL",
            QByteArray("http://127.0.0.1:") + QByteArray::number(closed.serverPort()));
    }
    UpdateAvailable = true;
    writeVersionFile("2.0.0.0\n");

    QCheckUpdate *check = StartSilentUpdateCheck(m_window.get());
    // The request runs through the event loop: building the check never waits.
    QVERIFY(check->isRunning());
    QTRY_VERIFY_WITH_TIMEOUT(!check->isRunning(), 10000);

    QVERIFY(!UpdateAvailable);
    QVERIFY(!QFile::exists(VersionFilePath()));
    QCOMPARE(visibleWindows(), QList<QWidget *>());
    QCOMPARE(MessageBox::shownTexts(), QStringList());
}

void TestUpdateCheck::windowGoesWhileServerIsSilent()
{
    m_server->serveNothing();
    QCheckUpdate *check = StartSilentUpdateCheck(m_window.get());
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
    QTest::newRow("minor") << QByteArray("1.0.0.1\n");
    QTest::newRow("major") << QByteArray("2.0.0.0\n");
}

void TestUpdateCheck::cancelKeepsUpdateAvailable()
{
    QFETCH(QByteArray, body);
    m_server->serve(200, "OK", body);
    runCheck();
    const QList<QWidget *> shown = visibleWindows();
    QCOMPARE(shown.size(), 1);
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
    cancelKeepsUpdateAvailable_data();
}

void TestUpdateCheck::acceptHandsOverToDownload()
{
    QFETCH(QByteArray, body);
    m_server->serve(200, "OK", body);
    runCheck();
    QWidget *offer = visibleWindows().value(0);
    QVERIFY(offer);
    // The archive is not there: the download says so and the test answers.
    m_server->serve(404, "Not Found", "");
    MessageBox::setNextAnswer(QMessageBox::Ok);

    QTest::mouseClick(offer->findChild<QPushButton *>(QStringLiteral("UpdateButton")), Qt::LeftButton);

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
    for (bool available : { true, false }) {
        UpdateAvailable = available;
        CheckForUpdatesOnRequest(m_window.get());
        QCOMPARE(m_window->findChildren<QCheckUpdate *>().size(), 0);
    }
    QTest::qWait(50);
    QCOMPARE(m_server->requestedPaths().size(), 0);
    QCOMPARE(MessageBox::shownTexts(), QStringList());
    QCOMPARE(visibleWindows(), QList<QWidget *>());
}

void TestUpdateCheck::menuAfterFailedCheckAsksNoServer()
{
    m_server->serve(404, "Not Found", "");
    runCheck();
    QCOMPARE(m_server->requestedPaths().size(), 1);

    MessageBox::setNextAnswer(QMessageBox::Ok);
    CheckForUpdatesOnRequest(m_window.get());

    QCOMPARE(MessageBox::shownTexts(), QStringList({ "Mailferry\nThere are no updates available.\n" }));
    QCOMPARE(m_window->findChildren<QCheckUpdate *>().size(), 1);
    QTest::qWait(50);
    QCOMPARE(m_server->requestedPaths().size(), 1);
}

void TestUpdateCheck::menuAfterFoundUpdateChecksAgain()
{
    m_server->serve(200, "OK", "1.0.0.1\n");
    runCheck();
    QTest::mouseClick(
        visibleWindows().value(0)->findChild<QPushButton *>(QStringLiteral("CancelButton")), Qt::LeftButton);
    QCOMPARE(visibleWindows(), QList<QWidget *>());

    m_server->serve(200, "OK", "2.0.0.0\n");
    CheckForUpdatesOnRequest(m_window.get());
    const QList<QCheckUpdate *> checks = m_window->findChildren<QCheckUpdate *>(Qt::FindDirectChildrenOnly);
    QCOMPARE(checks.size(), 2);
    QTRY_VERIFY(!checks.last()->isRunning());

    QCOMPARE(m_server->requestedPaths().size(), 2);
    QCOMPARE(MessageBox::shownTexts(), QStringList());
    QCOMPARE(visibleWindows(), QList<QWidget *>({ checks.last()->findChild<QMajorUpdate *>() }));
    QCOMPARE(QByteArray(PendingUpdate.version), QByteArray("2.0.0.0"));
}

QTEST_MAIN(TestUpdateCheck)
#include "tst_updatecheck.moc"
