// The mail folder inside an earlier output, reached through a bind mount in
// a private mount namespace: the converter must refuse that output in every
// format and leave the mail folder as it was.

#include "StoreBuilder.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString Program = QStringLiteral(MAILFERRY_BIN_DIR "/mailferry-convert");

// Runs the converter in a mount namespace of its own, with source bound at
// target first; the exit code (-1 when it did not end) and what it said.
QPair<int, QString> convertWithBind(
    const QString &source, const QString &target, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("unshare"),
        QStringList { "-m", "--propagation", "private", "sh", "-c",
            "mount --bind \"$1\" \"$2\" && shift 2 && exec \"$@\"", "sh", source, target, Program }
            + arguments);
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return { -1, QString() };
    }
    return { process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
        QString::fromLocal8Bit(process.readAll()) };
}

} // namespace

class TestConvertMounts : public QObject
{
    Q_OBJECT

private slots:
    void mailFolderBoundInsideEarlierOutput_data();
    void mailFolderBoundInsideEarlierOutput();
};

void TestConvertMounts::mailFolderBoundInsideEarlierOutput_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("output"); // the folder the earlier run made
    QTest::newRow("archive") << "rge"
                             << "E.rge";
    QTest::newRow("mbox") << "mbox"
                          << "E";
    QTest::newRow("maildir") << "maildir"
                             << "E";
}

void TestConvertMounts::mailFolderBoundInsideEarlierOutput()
{
    QFETCH(QString, format);
    QFETCH(QString, output);
    QTemporaryDir dir;
    if (QStandardPaths::findExecutable("unshare").isEmpty()
        || QProcess::execute(
               "unshare", { "-m", "--propagation", "private", "mount", "--bind", dir.path(), dir.path() })
            != 0)
        QSKIP("no private mount namespace with bind mounts here");

    StoreBuilder first(dir.path() + "/First");
    first.writeMessage("A.mbox/Messages/1.emlx", sampleMessage("first"));
    QCOMPARE(QProcess::execute(Program, { "--format", format, first.root(), dir.path() + "/E" }), 0);
    // The mail folder now lies inside the earlier output.
    StoreBuilder store(dir.path() + '/' + output + "/mail");
    const QString message = store.writeMessage("B.mbox/Messages/1.emlx", sampleMessage("kept"));
    QVERIFY(QDir().mkpath(dir.path() + "/mnt"));

    const auto [exitCode, said] = convertWithBind(
        store.root(), dir.path() + "/mnt", { "--format", format, dir.path() + "/mnt", dir.path() + "/E" });
    QCOMPARE(exitCode, 2);
    QVERIFY2(said.contains("would replace the mail folder"), qPrintable(said));
    QVERIFY(QFileInfo(message).isFile());
    QVERIFY(QFileInfo(dir.path() + '/' + output).isDir());
}

QTEST_GUILESS_MAIN(TestConvertMounts)
#include "tst_convertmounts.moc"
