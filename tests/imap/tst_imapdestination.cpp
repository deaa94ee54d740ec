#include "ImapDestination.h"

#include <QTest>

using Security = ImapDestination::Security;
Q_DECLARE_METATYPE(Security)

class TestImapDestination : public QObject
{
    Q_OBJECT

private slots:
    void readsAddress_data();
    void readsAddress();
    void refusesAddress_data();
    void refusesAddress();
    void plainOnlyToThisMachine_data();
    void plainOnlyToThisMachine();
    void keysNameTheDestination();
    void fromFormFields();
};

void TestImapDestination::readsAddress_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<Security>("security");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QStringList>("root");
    QTest::addColumn<QString>("printed"); // toString(), when it differs from the address

    QTest::newRow("tls default port") << "imaps://anna@mail.example.org" << Security::Tls
                                      << "mail.example.org" << 993 << "anna" << QStringList() << "";
    QTest::newRow("starttls default port") << "imap://anna@mail.example.org" << Security::StartTls
                                           << "mail.example.org" << 143 << "anna" << QStringList() << "";
    QTest::newRow("own port and root")
        << "imaps://anna@Mail.Example.ORG:10993/Archive/Apple Mail" << Security::Tls << "mail.example.org"
        << 10993 << "anna" << QStringList { "Archive", "Apple Mail" }
        << "imaps://anna@mail.example.org:10993/Archive/Apple%20Mail";
    QTest::newRow("scheme's port written") << "imap://anna@host:143/" << Security::StartTls << "host" << 143
                                           << "anna" << QStringList() << "imap://anna@host";
    QTest::newRow("address as user, last @")
        << "imaps://anna@example.org@mail.example.org/A@B" << Security::Tls << "mail.example.org" << 993
        << "anna@example.org" << QStringList { "A@B" } << "imaps://anna%40example.org@mail.example.org/A@B";
    QTest::newRow("address as user, escaped")
        << "imaps://anna%40example.org@mail.example.org" << Security::Tls << "mail.example.org" << 993
        << "anna@example.org" << QStringList() << "";
    QTest::newRow("ipv6 with port") << "imap://test@[::1]:1143/Import" << Security::StartTls << "::1" << 1143
                                    << "test" << QStringList { "Import" } << "";
    QTest::newRow("ipv6 default port") << "imaps://test@[2001:DB8::5]" << Security::Tls << "2001:db8::5"
                                       << 993 << "test" << QStringList() << "imaps://test@[2001:db8::5]";
    QTest::newRow("non-ascii folder and escapes")
        << "imaps://j%C3%BCrgen@host/Gel%C3%B6scht/a%2Fb%25" << Security::Tls << "host" << 993 << "jürgen"
        << QStringList { "Gelöscht", "a/b%" } << "imaps://jürgen@host/Gelöscht/a%2Fb%25";
    QTest::newRow("internationalised host")
        << "imaps://anna@mäil.example" << Security::Tls << "xn--mil-qla.example" << 993 << "anna"
        << QStringList() << "imaps://anna@xn--mil-qla.example";
    QTest::newRow("upper-case scheme") << "IMAPS://anna@host" << Security::Tls << "host" << 993 << "anna"
                                       << QStringList() << "imaps://anna@host";
}

void TestImapDestination::readsAddress()
{
    QFETCH(QString, address);
    QFETCH(QString, printed);
    QString error;
    const std::optional<ImapDestination> destination = ImapDestination::parse(address, &error);
    QVERIFY2(destination, qPrintable(error));
    QTEST(destination->security, "security");
    QTEST(destination->host, "host");
    QTEST(int(destination->port), "port");
    QTEST(destination->user, "user");
    QTEST(destination->root, "root");
    const QString shown = destination->toString();
    QCOMPARE(shown, printed.isEmpty() ? address : printed);
    // What is printed reads back as the same destination.
    QCOMPARE(ImapDestination::parse(shown, &error), destination);
}

void TestImapDestination::refusesAddress_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("reason"); // a part of the error text

    QTest::newRow("other scheme") << "https://anna@host"
                                  << "not an imaps://";
    QTest::newRow("no scheme") << "anna@host"
                               << "not an imaps://";
    QTest::newRow("no user") << "imaps://host/Archive"
                             << "no user";
    QTest::newRow("empty user") << "imaps://@host"
                                << "no user";
    QTest::newRow("password") << "imaps://anna:secret@host"
                              << "must not hold a password";
    QTest::newRow("no host") << "imaps://anna@"
                             << "not a server name";
    QTest::newRow("host with a slash escaped") << "imaps://anna@ho%2Fst"
                                               << "not a server name";
    QTest::newRow("host with space") << "imaps://anna@my host"
                                     << "not a server name";
    QTest::newRow("port zero") << "imaps://anna@host:0"
                               << "not a port number";
    QTest::newRow("port too large") << "imaps://anna@host:65536"
                                    << "not a port number";
    QTest::newRow("port not a number") << "imaps://anna@host:imap"
                                       << "not a port number";
    QTest::newRow("port signed") << "imaps://anna@host:+993"
                                 << "not a port number";
    QTest::newRow("port empty") << "imaps://anna@host:"
                                << "not a port number";
    QTest::newRow("ipv6 without brackets") << "imaps://anna@::1"
                                           << "not a server name";
    QTest::newRow("ipv6 unclosed") << "imaps://anna@[::1:993"
                                   << "IPv6";
    QTest::newRow("ipv6 not an address") << "imaps://anna@[example]"
                                         << "IPv6";
    QTest::newRow("after ipv6") << "imaps://anna@[::1]x"
                                << "after the IPv6";
    QTest::newRow("empty folder") << "imaps://anna@host/A//B"
                                  << "empty";
    QTest::newRow("line end in folder") << "imaps://anna@host/A%0D%0AB"
                                        << "empty or unreadable";
    QTest::newRow("line end in user") << "imaps://an%0Ana@host"
                                      << "user name";
    QTest::newRow("not utf-8 in folder") << "imaps://anna@host/%FF"
                                         << "empty or unreadable";
    QTest::newRow("query") << "imaps://anna@host/A?x=1"
                           << "\"?\"";
}

void TestImapDestination::refusesAddress()
{
    QFETCH(QString, address);
    QFETCH(QString, reason);
    QString error;
    QVERIFY(!ImapDestination::parse(address, &error));
    QVERIFY2(error.contains(reason), qPrintable(error));
}

void TestImapDestination::plainOnlyToThisMachine_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("allowed");

    QTest::newRow("127.0.0.1") << "imap://t@127.0.0.1:1143" << true;
    QTest::newRow("127.8.9.10") << "imap://t@127.8.9.10" << true;
    QTest::newRow("::1") << "imap://t@[::1]:1143" << true;
    QTest::newRow("v4-mapped loopback") << "imap://t@[::ffff:127.0.0.1]" << true;
    QTest::newRow("localhost") << "imap://t@localhost" << true;
    QTest::newRow("128.0.0.1") << "imap://t@128.0.0.1" << false;
    QTest::newRow("private network") << "imap://t@192.168.1.5" << false;
    QTest::newRow("v4-mapped other") << "imap://t@[::ffff:10.0.0.1]" << false;
    QTest::newRow("name") << "imap://t@mail.example.org" << false;
    QTest::newRow("localhost as a subdomain") << "imap://t@localhost.example.org" << false;
    QTest::newRow("imaps is never plain") << "imaps://t@127.0.0.1" << false;
}

void TestImapDestination::plainOnlyToThisMachine()
{
    QFETCH(QString, address);
    QFETCH(bool, allowed);
    std::optional<ImapDestination> destination = ImapDestination::parse(address, nullptr);
    QVERIFY(destination);
    const Security before = destination->security;
    QString error;
    QCOMPARE(destination->allowPlain(&error), allowed);
    QCOMPARE(destination->security, allowed ? Security::Plain : before);
    QCOMPARE(error.isEmpty(), allowed);
}

void TestImapDestination::keysNameTheDestination()
{
    const auto key = [](const QString &address) { return ImapDestination::parse(address, nullptr)->key(); };
    const auto account
        = [](const QString &address) { return ImapDestination::parse(address, nullptr)->accountKey(); };
    const QString base = key("imaps://anna@example.org@mail.example.org/Archive");
    QVERIFY(base.startsWith("mail.example.org-993-anna_example.org-"));
    QVERIFY(!base.contains('/'));
    // The security does not change where mail lands; everything else does.
    QCOMPARE(key("imap://anna@example.org@mail.example.org:993/Archive"), base);
    QVERIFY(key("imaps://anna@example.org@mail.example.org/Archive/2020") != base);
    QVERIFY(key("imaps://anna@example.org@mail.example.org") != base);
    QVERIFY(key("imaps://anna@example.org@mail.example.org:994/Archive") != base);
    QVERIFY(key("imaps://Anna@example.org@mail.example.org/Archive") != base);
    QVERIFY(key("imaps://anna@example.org@other.example.org/Archive") != base);
    // Folder names are not run together: A/B is not "A" + "B" spelt otherwise.
    QVERIFY(key("imaps://a@h/A%2FB") != key("imaps://a@h/A/B"));
    // The password of an account serves every root folder.
    QCOMPARE(account("imaps://a@h/A"), account("imaps://a@h/B"));
    QVERIFY(account("imaps://a@h") != account("imaps://b@h"));
    // A user name of any characters still gives a plain file name.
    const QString odd = key("imaps://..%2F..%2Fetc@h");
    QVERIFY(!odd.contains('/'));
    QVERIFY(!odd.startsWith('.'));
}

// What the account dialog gives: the same checks and the same escapes as an
// address typed in full.
void TestImapDestination::fromFormFields()
{
    QString error;
    const std::optional<ImapDestination> typed = ImapDestination::fromFields(
        Security::StartTls, " Mail.Example.org ", 143, "anna@example.org", "/Archive/Apple Mail/", &error);
    QVERIFY2(typed, qPrintable(error));
    QCOMPARE(typed->toString(), "imap://anna%40example.org@mail.example.org/Archive/Apple%20Mail");

    const std::optional<ImapDestination> v6
        = ImapDestination::fromFields(Security::Plain, "::1", 1143, "a:b/c", "100%", &error);
    QVERIFY2(v6, qPrintable(error));
    QCOMPARE(v6->security, Security::Plain);
    QCOMPARE(v6->user, "a:b/c");
    QCOMPARE(v6->root, QStringList { "100%" });

    QVERIFY(!ImapDestination::fromFields(Security::Plain, "mail.example.org", 143, "a", "", &error));
    QVERIFY(error.contains("only to this machine"));
    QVERIFY(!ImapDestination::fromFields(Security::Tls, "user@host", 993, "a", "", &error));
    QVERIFY(!ImapDestination::fromFields(Security::Tls, "host/x", 993, "a", "", &error));
    QVERIFY(!ImapDestination::fromFields(Security::Tls, "host", 993, "a", "A\nB", &error));
}

QTEST_GUILESS_MAIN(TestImapDestination)
#include "tst_imapdestination.moc"
