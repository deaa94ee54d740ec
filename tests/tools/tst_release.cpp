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

struct Run
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

Run release(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral(MAILFERRY_RELEASE_TOOL), arguments);
    process.waitForFinished(60000);
    return { process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
        process.readAllStandardOutput(), process.readAllStandardError() };
}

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
    void init();
    void packedUpdateInstalls();
    void keygenNeverOverwritesAKey();
    void packRefuses_data();
    void packRefuses();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_key;
    QByteArray m_publicKey;
    QString m_bundle;
};

void TestRelease::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_key = m_dir->filePath(QStringLiteral("maker.key"));
    const Run run = release({ QStringLiteral("keygen"), m_key });
    QCOMPARE(run.exitCode, 0);
    m_publicKey = UpdateSignature::decodeKey(run.out, UpdateSignature::PublicKeySize);
    QCOMPARE(m_publicKey.size(), UpdateSignature::PublicKeySize);
    m_bundle = m_dir->filePath(QStringLiteral("Build 7.app"));
    makeTree(m_bundle, bundleEntries("new"));
}

// What the maker packs is what the program, holding the printed key, installs.
void TestRelease::packedUpdateInstalls()
{
    QCOMPARE(QFileInfo(m_key).permissions() & 0x0077, 0);
    const QString out = m_dir->filePath(QStringLiteral("served"));
    const Run run = release({ QStringLiteral("pack"), m_bundle, QStringLiteral("1.0.0.1"), m_key, out });
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QCOMPARE(namesIn(out),
        (QStringList { QStringLiteral("Mailferry.txt"), QStringLiteral("Mailferry.zip"),
            QStringLiteral("Mailferry.zip.sig") }));
    QCOMPARE(readFile(out + QStringLiteral("/Mailferry.txt")), QByteArray("1.0.0.1\n"));

    const QString updateFolder = m_dir->filePath(QStringLiteral("update"));
    const QString installed = m_dir->filePath(QStringLiteral("Applications/Mailferry.app"));
    QVERIFY(QDir().mkpath(updateFolder));
    QVERIFY(
        QFile::copy(out + QStringLiteral("/Mailferry.zip"), updateFolder + QStringLiteral("/Mailferry.zip")));
    makeTree(installed, bundleEntries("old"));
    const auto result = UpdateInstaller(updateFolder, installed)
                            .install(updateFolder + QStringLiteral("/Mailferry.zip"),
                                readFile(out + QStringLiteral("/Mailferry.zip.sig")), m_publicKey);
    QVERIFY2(result.ok, qPrintable(result.error));
    QCOMPARE(snapshot(installed), snapshot(m_bundle));
}

void TestRelease::keygenNeverOverwritesAKey()
{
    const QByteArray key = readFile(m_key);
    const Run run = release({ QStringLiteral("keygen"), m_key });
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(readFile(m_key), key);
    QVERIFY(run.out.isEmpty());
}

void TestRelease::packRefuses_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QByteArray>("link");
    QTest::addColumn<bool>("badKey");
    QTest::newRow("version the program cannot compare") << "1.0.10" << QByteArray() << false;
    QTest::newRow("link out of the bundle") << "1.0.0.1" << QByteArray("../../outside") << false;
    QTest::newRow("not a key file") << "1.0.0.1" << QByteArray() << true;
}

void TestRelease::packRefuses()
{
    QFETCH(QString, version);
    QFETCH(QByteArray, link);
    QFETCH(bool, badKey);
    if (!link.isEmpty())
        QCOMPARE(::symlink(link.constData(),
                     QFile::encodeName(m_bundle + QStringLiteral("/Contents/out")).constData()),
            0);
    if (badKey)
        QVERIFY(QFile::resize(m_key, 10));
    const QString out = m_dir->filePath(QStringLiteral("served"));
    const Run run = release({ QStringLiteral("pack"), m_bundle, version, m_key, out });
    QCOMPARE(run.exitCode, 1);
    QVERIFY(!run.err.isEmpty());
    QCOMPARE(namesIn(out), QStringList());
}

QTEST_GUILESS_MAIN(TestRelease)
#include "tst_release.moc"
