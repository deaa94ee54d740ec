#include "Arguments.h"

#include <QTest>

namespace {

Arguments parse(const QList<QByteArray> &arguments)
{
    QList<QByteArray> storage { "mailferry-convert" };
    storage.append(arguments);
    std::vector<char *> argv;
    for (QByteArray &argument : storage)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    return ParseArguments(int(storage.size()), argv.data());
}

} // namespace

class TestConvertArguments : public QObject
{
    Q_OBJECT

private slots:
    void imapAccount();
    void refusals_data();
    void refusals();
    void helpNamesTheOptions();
};

void TestConvertArguments::imapAccount()
{
    // Paths of the options, in both spellings, are kept as bytes.
    const Arguments plain = parse({ "--format", "imap", "--password-file", "/run/pw\xff", "--insecure-plain",
        "--ca-file=/etc/ca/../my ca.pem", "/mail", "imap://test@127.0.0.1:1143/Import" });
    QCOMPARE(plain.outcome, Arguments::Convert);
    QVERIFY(plain.imap);
    QCOMPARE(plain.imap->security, ImapDestination::Security::Plain);
    QCOMPARE(plain.imap->port, 1143);
    QCOMPARE(plain.imap->root, QStringList { "Import" });
    QCOMPARE(plain.passwordFile, QByteArray("/run/pw\xff"));
    QCOMPARE(plain.caFile, QByteArray("/etc/my ca.pem"));
    QCOMPARE(plain.mailFolder, QByteArray("/mail"));
    QVERIFY(plain.archive.isEmpty());

    const Arguments tls = parse({ "/mail", "--format=imap", "imaps://anna@example.org@mail.example.org" });
    QCOMPARE(tls.outcome, Arguments::Convert);
    QCOMPARE(tls.imap->user, "anna@example.org");
    QCOMPARE(tls.imap->security, ImapDestination::Security::Tls);
    QVERIFY(tls.passwordFile.isEmpty());

    // The other formats are as they were.
    const Arguments mbox = parse({ "--format", "mbox", "/mail", "/out" });
    QCOMPARE(mbox.outcome, Arguments::Convert);
    QVERIFY(!mbox.imap);
    QCOMPARE(mbox.archive, QByteArray("/out"));
}

void TestConvertArguments::refusals_data()
{
    QTest::addColumn<QList<QByteArray>>("arguments");
    QTest::addColumn<QString>("reason");

    QTest::newRow("plain to another machine") << QList<QByteArray> { "--format", "imap", "--insecure-plain",
        "/mail", "imap://a@mail.example.org" } << "only to this machine";
    QTest::newRow("plain with imaps") << QList<QByteArray> { "--format", "imap", "--insecure-plain", "/mail",
        "imaps://a@127.0.0.1" } << "imap:// address";
    QTest::newRow("password in the address")
        << QList<QByteArray> { "--format", "imap", "/mail", "imaps://a:secret@host" } << "password";
    QTest::newRow("not an address") << QList<QByteArray> { "--format", "imap", "/mail", "/out" }
                                    << "not an imaps://";
    QTest::newRow("no address") << QList<QByteArray> { "--format", "imap", "/mail" } << "imaps:// address";
    QTest::newRow("password file for mbox") << QList<QByteArray> { "--format", "mbox", "--password-file",
        "/pw", "/mail", "/out" } << "for --format imap only";
    QTest::newRow("insecure for the archive")
        << QList<QByteArray> { "--insecure-plain", "/mail", "/out" } << "for --format imap only";
    QTest::newRow("empty password file name")
        << QList<QByteArray> { "--format", "imap", "--password-file=", "/mail", "imaps://a@h" }
        << "needs a file name";
    QTest::newRow("unknown format") << QList<QByteArray> { "--format", "pop", "/mail", "/out" }
                                    << "rge, mbox, maildir or imap";
}

void TestConvertArguments::refusals()
{
    QFETCH(QList<QByteArray>, arguments);
    QFETCH(QString, reason);
    const Arguments result = parse(arguments);
    QCOMPARE(result.outcome, Arguments::Bad);
    QVERIFY2(result.error.contains(reason), qPrintable(result.error));
}

void TestConvertArguments::helpNamesTheOptions()
{
    const QString help = parse({ "--help" }).helpText;
    for (const char *text : { "--password-file <FILE>", "--ca-file <FILE>", "--insecure-plain",
             "MAILFERRY_IMAP_PASSWORD", "imaps://USER@HOST" })
        QVERIFY2(help.contains(QLatin1String(text)), text);
}

QTEST_GUILESS_MAIN(TestConvertArguments)
#include "tst_convertarguments.moc"
