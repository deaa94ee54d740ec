/*
 * Runs the silent update check against a local server and judges it from outside: by the paths the
 * server was asked for, the global result and failure text, the version file and the windows on
 * screen. For each row init() builds a new window and server, and cleanup() undoes the changes to
 * the process. A test must call listen() before it puts baseUrl() into the environment, and must
 * do both before it starts the check. UpdateAvailable is set beforehand so that a wrong outcome
 * shows.
 */
#include "CheckUpdate.h"
#include "HttpTestServer.h"
#include "UpdateCommands.h"
#include "UpdateFixtures.h"
#include "UpdateOffers.h"
#include "UpdateState.h"
#include "UpdateTestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSslKey>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// How the check reaches the server: redirects, https, and the cases in which
// it must not send a request at all.
class TestUpdateTransport : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void redirectIsNoAnswer();
    void https_data();
    void https();
    void noRequest_data();
    void noRequest();

private:
    QSslConfiguration serverTls();

    QTemporaryDir m_apps;
    QTemporaryDir m_certificates;
    // The TLS defaults as they were before any test; cleanup() puts them back.
    QSslConfiguration m_clientDefaults;
    std::unique_ptr<QWidget> m_window;
    std::unique_ptr<HttpTestServer> m_server;
};

void TestUpdateTransport::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    m_clientDefaults = QSslConfiguration::defaultConfiguration();
    UpdateFixtures::runFrom(m_apps.filePath(QStringLiteral("Mailferry.app")));
    // A certificate for 127.0.0.1 made for this run only.
    QProcess openssl;
    openssl.setWorkingDirectory(m_certificates.path());
    // The relative file names end up in the working directory set above. With -nodes the key has
    // no passphrase and can be loaded unattended, and the IP entry is needed because the client
    // connects to an address, not a host name.
    openssl.start("openssl",
        { "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
            "subjectAltName=IP:127.0.0.1", "-keyout", "key.pem", "-out", "cert.pem" });
    // Also false when openssl cannot be started. A failure here keeps all the tests from running.
    QVERIFY2(openssl.waitForFinished(60000) && openssl.exitCode() == 0,
        openssl.readAllStandardError().constData());
}

void TestUpdateTransport::init()
{
    QFile::remove(UpdateSettingsFilePath());
    InitUpdateSettings();
    // These globals outlive a test, so the result of the previous row is wiped here.
    UpdateAvailable = false;
    UpdateCheckFailure.clear();
    m_window = std::make_unique<QWidget>();
    m_window->show();
    m_server = std::make_unique<HttpTestServer>();
}

// Runs after a failed test too, so the address and the TLS defaults never leak into the next row.
void TestUpdateTransport::cleanup()
{
    m_window.reset();
    m_server.reset();
    qunsetenv("MAILFERRY_UPDATE_URL");
    QSslConfiguration::setDefaultConfiguration(m_clientDefaults);
    // The slash is cut off to name the link itself; a real folder is not deleted by remove() and
    // stays.
    QFile::remove(UpdateFolder().chopped(1)); // a link left by a test
}

QSslConfiguration TestUpdateTransport::serverTls()
{
    // Called before the test changes the defaults, so the added authority is not part of the
    // server's settings.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    QFile key(m_certificates.filePath("key.pem"));
    if (key.open(QIODevice::ReadOnly))
        tls.setPrivateKey(QSslKey(&key, QSsl::Rsa));
    tls.setLocalCertificateChain(QSslCertificate::fromPath(m_certificates.filePath("cert.pem")));
    return tls;
}

void TestUpdateTransport::redirectIsNoAnswer()
{
    QVERIFY(m_server->listen());
    qputenv("MAILFERRY_UPDATE_URL", m_server->baseUrl().toUtf8());
    m_server->redirectTo("/moved/Mailferry.txt");
    m_server->serve(200, "OK", "1.0.0.1\n");
    UpdateAvailable = true;

    QCheckUpdate *check = StartSilentUpdateCheck(m_window.get());
    QVERIFY(waitForCheck(check));

    // A redirect that was followed would add /moved/Mailferry.txt as a second path.
    QCOMPARE(m_server->requestedPaths(), QList<QByteArray>({ "/mailferry/Mailferry.txt" }));
    QVERIFY(!UpdateAvailable);
    QVERIFY(!QFile::exists(VersionFilePath()));
    QCOMPARE(visibleWindowsBesides(m_window.get()), QList<QWidget *>());
}

void TestUpdateTransport::https_data()
{
    QTest::addColumn<bool>("trusted");
    QTest::newRow("trusted certificate") << true;
    QTest::newRow("unknown certificate") << false;
}

void TestUpdateTransport::https()
{
    QFETCH(bool, trusted);
    QVERIFY(m_server->listen(serverTls()));
    QVERIFY(m_server->baseUrl().startsWith("https://"));
    qputenv("MAILFERRY_UPDATE_URL", m_server->baseUrl().toUtf8());
    m_server->serve(200, "OK", "99.0.0.0\n");
    if (trusted) {
        QSslConfiguration client = m_clientDefaults;
        // The certificate is self-signed, so it serves as its own authority. It has to be in the
        // defaults before the check opens its connection.
        client.addCaCertificates(m_certificates.filePath("cert.pem"));
        QSslConfiguration::setDefaultConfiguration(client);
    }
    // Starts as the opposite of the expected result, so a check that leaves it alone fails in both
    // rows.
    UpdateAvailable = !trusted;

    QCheckUpdate *check = StartSilentUpdateCheck(m_window.get());
    QVERIFY(waitForCheck(check));

    // A server that cannot prove who it is counts as a failed check.
    QCOMPARE(UpdateAvailable, trusted);
    // Without trust the TLS handshake fails, and no HTTP request gets as far as the server.
    QCOMPARE(m_server->requestedPaths().size(), trusted ? 1 : 0);
    QList<QWidget *> offer;
    if (trusted)
        offer.append(check->findChild<QMajorUpdate *>());
    QCOMPARE(visibleWindowsBesides(m_window.get()), offer);
}

void TestUpdateTransport::noRequest_data()
{
    QTest::addColumn<QString>("reason");
    QTest::newRow("update folder is a link") << "link";
    QTest::newRow("not an http address") << "ftp";
    QTest::newRow("check turned off") << "none";
}

void TestUpdateTransport::noRequest()
{
    QFETCH(QString, reason);
    QVERIFY(m_server->listen());
    m_server->serve(200, "OK", "99.0.0.0\n");
    QTemporaryDir elsewhere;
    const QString folder = UpdateFolder().chopped(1);
    if (reason == QLatin1String("link")) {
        qputenv("MAILFERRY_UPDATE_URL", m_server->baseUrl().toUtf8());
        // The name must be free, since link() does not replace what exists: first an old link
        // goes, then a real folder.
        QFile::remove(folder);
        QDir(folder).removeRecursively();
        QVERIFY(QFile::link(elsewhere.path(), folder));
    } else if (reason == QLatin1String("ftp")) {
        qputenv("MAILFERRY_UPDATE_URL", m_server->baseUrl().replace("http:", "ftp:").toUtf8());
    } else {
        qputenv("MAILFERRY_UPDATE_URL", "none");
    }
    // Has to stay true: without an answer from the server, the earlier result stands.
    UpdateAvailable = true;
    // What an earlier check fetched stays when no request can be made.
    if (reason != QLatin1String("link")) {
        // Closed at the end of this block, so the line is on disk before the check starts.
        QFile version;
        QVERIFY(PrepareUpdateFolder() && OpenFreshFile(version, VersionFilePath()));
        QCOMPARE(version.write("1.0.0.1\n"), 8);
    }

    QCheckUpdate *check = StartSilentUpdateCheck(m_window.get());
    QTRY_VERIFY(!check->isRunning());
    // Leaves time for a late request or window to appear before their absence is checked.
    QTest::qWait(100);
    // An update folder that fails its check is a failure the menu reports;
    // a check that is turned off is none.
    QCOMPARE(UpdateCheckFailure.isEmpty(), reason != QLatin1String("link"));

    QCOMPARE(m_server->requestedPaths().size(), 0);
    QVERIFY(UpdateAvailable);
    QCOMPARE(visibleWindowsBesides(m_window.get()), QList<QWidget *>());
    QCOMPARE(QDir(elsewhere.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
    if (reason != QLatin1String("link"))
        QCOMPARE(ReadVersionLine(), "1.0.0.1");
}

QTEST_MAIN(TestUpdateTransport)
#include "tst_updatetransport.moc"
