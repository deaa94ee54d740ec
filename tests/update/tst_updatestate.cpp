/*
 * Runs the shared update state against real files: a settings store in Qt's test location and the
 * folder that UpdateFolder() names. Before each test function and each data row, init() removes
 * the settings file and unsets the server address, so no test sees what an earlier one left there.
 * The tests that work in the update folder share one path, so they clear it first and again at the
 * end. A failed check returns at once and skips that last step, so the first must not be dropped.
 */
#include "UpdateFixtures.h"
#include "UpdateLock.h"
#include "UpdateState.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

// The state the check and the download share: the settings store with the
// installed version, the server address, the pending update record and the
// update folder under /var/tmp.
using UpdateFixtures::runningVersion;

class TestUpdateState : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void firstStartInitialisesStore();
    void updateFolderSetting_data();
    void updateFolderSetting();
    void updateLockIsExclusive();
    void updateBaseUrl_data();
    void updateBaseUrl();
    void pendingUpdateRecord();
    void updateFolderBelongsToUs();
    void freshFileNeverFollowsLink();
};

namespace {

// Without the final slash the path names a link itself; with it, lstat() would follow the link to
// its target. The value is computed before main(), from the environment the program was started
// with.
const QString folderPath = UpdateFolder().chopped(1);

// An absent key gives an empty string, just like an empty value; only contains() tells the two
// apart.
QString stored(const char *key)
{
    return UpdateSettingsStore()->value(QLatin1String(key)).toString();
}

// Gives 0 when nothing is there, and the mode of the link itself when the path is a link. The mask
// drops the file type but keeps the set-id and sticky bits, so a comparison with 0700 also rules
// those out.
mode_t folderMode()
{
    struct stat info;
    return ::lstat(QFile::encodeName(folderPath).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

void resetUpdateFolder()
{
    // The link has to go first, because removeRecursively() would work through it and empty the
    // folder it points to. On a real folder remove() fails and leaves the work to the next line.
    QFile::remove(folderPath); // a link left by a test
    QDir(folderPath).removeRecursively();
}

} // namespace

void TestUpdateState::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
}

void TestUpdateState::init()
{
    QFile::remove(UpdateSettingsFilePath());
    qunsetenv("MAILFERRY_UPDATE_URL");
}

void TestUpdateState::firstStartInitialisesStore()
{
    // Never the user's own settings.
    QVERIFY(UpdateSettingsFilePath().startsWith(
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)));
    // Relies on init() having removed the file; with one left over, the next call would prove
    // nothing.
    QVERIFY(!QFile::exists(UpdateSettingsFilePath()));

    InitUpdateSettingsIfMissing();
    QVERIFY(QFile::exists(UpdateSettingsFilePath()));
    QCOMPARE(stored(VInfoTypeKey), "Major");
    QCOMPARE(stored(VNoKey), QString::fromLatin1(runningVersion()));
    QVERIFY(!UpdateSettingsStore()->contains(QLatin1String(VUpdateKey)));

    // After an installation the store holds the update: a later start keeps it.
    {
        auto store = UpdateSettingsStore();
        store->setValue(QLatin1String(VInfoTypeKey), "Minor");
        store->setValue(QLatin1String(VNoKey), "1.0.0.1");
        store->setValue(QLatin1String(VUpdateKey), "Minor Update");
    }
    InitUpdateSettingsIfMissing();
    QCOMPARE(stored(VNoKey), "1.0.0.1");
    QCOMPARE(stored(VInfoTypeKey), "Minor");

    // Initialising on purpose replaces the version but keeps the title.
    InitUpdateSettings();
    QCOMPARE(stored(VInfoTypeKey), "Major");
    QCOMPARE(stored(VNoKey), QString::fromLatin1(runningVersion()));
    QCOMPARE(stored(VUpdateKey), "Minor Update");
}

void TestUpdateState::updateFolderSetting_data()
{
    QTest::addColumn<QByteArray>("environment"); // null: not set
    QTest::addColumn<QString>("expected");

    const QString perAccount = QStringLiteral("/var/tmp/Orvane-%1/").arg(::geteuid());
    QTest::newRow("not set: one folder per account") << QByteArray() << perAccount;
    // QByteArray("") is empty but not null, so this row sets the variable to nothing, while the
    // row above unsets it.
    QTest::newRow("set but empty") << QByteArray("") << perAccount;
    QTest::newRow("relative path ignored") << QByteArray("tmp/up") << perAccount;
    QTest::newRow("set") << QByteArray("/srv/up") << "/srv/up/";
    QTest::newRow("slash kept once") << QByteArray("/srv/up//") << "/srv/up/";
}

void TestUpdateState::updateFolderSetting()
{
    QFETCH(QByteArray, environment);
    QFETCH(QString, expected);
    const QByteArray saved = qgetenv("MAILFERRY_UPDATE_DIR");
    if (environment.isNull())
        qunsetenv("MAILFERRY_UPDATE_DIR");
    else
        qputenv("MAILFERRY_UPDATE_DIR", environment);
    const QString folder = UpdateFolder();
    // Restored before the comparison, since a failing QCOMPARE leaves the function and the row's
    // value would reach later tests. A variable that was not set comes back as an empty one, which
    // by the "set but empty" row means the same.
    qputenv("MAILFERRY_UPDATE_DIR", saved);
    QCOMPARE(folder, expected);
    // Both sides are read after the restore, so this checks the folder of the outer environment,
    // not the one of the row.
    QCOMPARE(VersionFilePath(), UpdateFolder() + QStringLiteral("Mailferry.txt"));
}

// One holder at a time, in this process or another; none after it is gone.
void TestUpdateState::updateLockIsExclusive()
{
    resetUpdateFolder();
    UpdateLock first;
    FileError error;
    QVERIFY2(first.acquire(&error), qPrintable(error.text()));
    QCOMPARE(folderMode(), mode_t(0700));

    UpdateLock second;
    QVERIFY(!second.acquire(&error));
    QCOMPARE(error.text(), QStringLiteral("An update of Mailferry is already in progress."));
    const QString lockFile = UpdateFolder() + QStringLiteral("update.lock");
    // The flock command returns 1 at once when the lock is held; otherwise it runs "true" and
    // returns 0. If it cannot be started, execute() returns -2, which fails this check and the
    // later one alike.
    QCOMPARE(QProcess::execute(
                 QStringLiteral("flock"), { QStringLiteral("--nonblock"), lockFile, QStringLiteral("true") }),
        1);

    first.release();
    QVERIFY2(second.acquire(&error), qPrintable(error.text()));
    second.release();
    QCOMPARE(QProcess::execute(
                 QStringLiteral("flock"), { QStringLiteral("--nonblock"), lockFile, QStringLiteral("true") }),
        0);

    // No lock is taken in a folder that fails its check.
    resetUpdateFolder();
    QTemporaryDir elsewhere;
    QVERIFY(QFile::link(elsewhere.path(), folderPath));
    // Cleared because it may still hold the message of the refusal above, and isSet() would then
    // pass without a new error.
    error = FileError();
    QVERIFY(!first.acquire(&error));
    QVERIFY(error.isSet());
    QCOMPARE(QDir(elsewhere.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
    resetUpdateFolder();
}

void TestUpdateState::updateBaseUrl_data()
{
    QTest::addColumn<QByteArray>("environment"); // null: not set
    QTest::addColumn<QString>("expected");

    const QString builtIn = QLatin1String(DefaultUpdateBaseUrl);
    QTest::newRow("not set") << QByteArray() << builtIn;
    QTest::newRow("set but empty") << QByteArray("") << builtIn;
    QTest::newRow("ends in a slash") << QByteArray("https://example.test/m/") << "https://example.test/m/";
    QTest::newRow("slash added") << QByteArray("http://127.0.0.1:8080/m") << "http://127.0.0.1:8080/m/";
    QTest::newRow("blanks dropped") << QByteArray(" http://127.0.0.1/m/\n") << "http://127.0.0.1/m/";
}

void TestUpdateState::updateBaseUrl()
{
    QFETCH(QByteArray, environment);
    QFETCH(QString, expected);
    // A null value needs no call, as init() has already unset the variable. What is set here lasts
    // until the next init().
    if (!environment.isNull())
        qputenv("MAILFERRY_UPDATE_URL", environment);
    QCOMPARE(UpdateBaseUrl(), expected);
    // The "not set" rows compare the result with this same constant, so they would not notice a
    // missing slash if it were returned unchanged.
    QVERIFY(QString::fromLatin1(DefaultUpdateBaseUrl).endsWith(QLatin1Char('/')));
}

void TestUpdateState::pendingUpdateRecord()
{
    // The version field has 32 bytes: 31 characters and the closing zero at index 31.
    const QString longest(31, QLatin1Char('9'));
    QVERIFY(SetPendingUpdate("Major", longest, "Major Update"));
    QCOMPARE(QByteArray(PendingUpdate.version), longest.toLatin1());
    QCOMPARE(PendingUpdate.version[31], '\0');

    // A shorter text leaves nothing of the longer one behind it.
    QVERIFY(SetPendingUpdate("Minor", QStringLiteral("1.0.0.1 \u00e9"), "Minor Update"));
    // Takes the whole array instead of stopping at the first zero, so that leftovers of the 31
    // nines would show.
    const QByteArray version(PendingUpdate.version, sizeof PendingUpdate.version);
    QCOMPARE(version, QByteArray("1.0.0.1 \xe9") + QByteArray(32 - 9, '\0'));
    QCOMPARE(QByteArray(PendingUpdate.type), "Minor");
    QCOMPARE(QByteArray(PendingUpdate.title), "Minor Update");

    // What does not fit leaves the record as it was.
    const PendingUpdateRecord before = PendingUpdate;
    // 32 characters would leave no room for the closing zero.
    QVERIFY(!SetPendingUpdate("Major", QString(32, QLatin1Char('9')), "Major Update"));
    // Short enough, but the euro sign does not exist in Latin-1.
    QVERIFY(!SetPendingUpdate("Major", QStringLiteral("2.0.0.0 \u20ac"), "Major Update"));
    QCOMPARE(QByteArray(PendingUpdate.version, 32), QByteArray(before.version, 32));
    QCOMPARE(QByteArray(PendingUpdate.type), "Minor");
}

void TestUpdateState::updateFolderBelongsToUs()
{
    resetUpdateFolder();
    QVERIFY(PrepareUpdateFolder());
    QCOMPARE(folderMode(), mode_t(0700));

    // A folder left open to everybody is closed again.
    QVERIFY(::chmod(QFile::encodeName(folderPath).constData(), 0777) == 0);
    QVERIFY(PrepareUpdateFolder());
    QCOMPARE(folderMode(), mode_t(0700));

    // Only root can give a folder to another account, so other runs skip this part.
    if (::geteuid() == 0) {
        QVERIFY(::chown(QFile::encodeName(folderPath).constData(), 65534, 65534) == 0);
        QVERIFY2(!PrepareUpdateFolder(), "a folder of another account is refused");
    }

    // A link in its place is refused, and what it points to stays untouched.
    resetUpdateFolder();
    QTemporaryDir elsewhere;
    QVERIFY(QFile::link(elsewhere.path(), folderPath));
    QVERIFY(!PrepareUpdateFolder());
    QCOMPARE(QDir(elsewhere.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
    resetUpdateFolder();
}

void TestUpdateState::freshFileNeverFollowsLink()
{
    resetUpdateFolder();
    QVERIFY(PrepareUpdateFolder());
    QTemporaryDir elsewhere;
    const QString victim = elsewhere.filePath("victim");
    {
        QFile file(victim);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("keep me");
    }
    QVERIFY(QFile::link(victim, VersionFilePath()));

    QFile file;
    // A plain open would follow the link, and the write below would land in the victim file. The
    // link has to give way to a regular file of the same name.
    QVERIFY(OpenFreshFile(file, VersionFilePath()));
    QCOMPARE(file.fileName(), VersionFilePath());
    QCOMPARE(file.write("2.0.0.0\n"), 8);
    // Writes out what QFile still buffers, so that the read below finds it.
    file.close();

    QVERIFY(!QFileInfo(VersionFilePath()).isSymLink());
    QFile written(VersionFilePath());
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), "2.0.0.0\n");
    QFile untouched(victim);
    QVERIFY(untouched.open(QIODevice::ReadOnly));
    QCOMPARE(untouched.readAll(), "keep me");
    resetUpdateFolder();
}

QTEST_GUILESS_MAIN(TestUpdateState)
#include "tst_updatestate.moc"
