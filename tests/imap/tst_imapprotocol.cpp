#include "imap/ImapResponse.h"
#include "imap/ImapSyntax.h"

#include <QtTest>

// The response parser and the command syntax, without a server.
class TestImapProtocol : public QObject
{
    Q_OBJECT

private slots:
    void parsesResponses_data();
    void parsesResponses();
    void rejectsMalformed_data();
    void rejectsMalformed();
    void cutsTheStreamWhereverItBreaks();
    void mailboxNames_data();
    void mailboxNames();
    void decodesForeignNames();
    void joinsPathsWithoutSplittingNames();
    void writesArguments();
    void namesFromBytes_data();
    void namesFromBytes();
};

static ImapResponse parsed(const QByteArray &raw)
{
    ImapResponseReader reader;
    reader.feed(raw);
    ImapResponse response;
    QString error;
    const auto result = reader.next(&response, &error);
    if (result != ImapResponseReader::Result::Response)
        qWarning() << "not parsed:" << raw << error;
    return response;
}

// A compact form of a parsed response to compare in a table:
// kind|tag|status|keyword|number|code|arguments|text|values.
static QString summary(const ImapResponse &r)
{
    std::function<QString(const ImapValue &)> value = [&value](const ImapValue &v) -> QString {
        switch (v.kind) {
        case ImapValue::Nil:
            return QStringLiteral("NIL");
        case ImapValue::Atom:
            return QString::fromUtf8(v.bytes);
        case ImapValue::String:
            return QLatin1Char('\'') + QString::fromUtf8(v.bytes) + QLatin1Char('\'');
        case ImapValue::List: {
            QStringList items;
            for (const ImapValue &item : v.items)
                items.append(value(item));
            return QLatin1Char('(') + items.join(QLatin1Char(' ')) + QLatin1Char(')');
        }
        }
        return {};
    };
    QStringList values;
    for (const ImapValue &v : r.data)
        values.append(value(v));
    const char *kinds[] = { "+", "*", "T" };
    return QStringList { QLatin1String(kinds[r.kind]), QString::fromUtf8(r.tag), QString::fromUtf8(r.status),
        QString::fromUtf8(r.keyword), r.number ? QString::number(r.number) : QString(),
        QString::fromUtf8(r.code.name), QString::fromUtf8(r.code.arguments), r.text,
        values.join(QLatin1Char(' ')) }
        .join(QLatin1Char('|'));
}

void TestImapProtocol::parsesResponses_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QString>("expected");
    QTest::newRow("greeting with capabilities")
        << QByteArray("* OK [CAPABILITY IMAP4rev1 LITERAL+ AUTH=PLAIN] Dovecot ready.\r\n")
        << "*||OK|||CAPABILITY|IMAP4rev1 LITERAL+ AUTH=PLAIN|Dovecot ready.|";
    QTest::newRow("appenduid") << QByteArray("A0003 OK [APPENDUID 1797557092 17] Append completed\r\n")
                               << "T|A0003|OK|||APPENDUID|1797557092 17|Append completed|";
    QTest::newRow("overquota, lower case status")
        << QByteArray("A7 no [OVERQUOTA] Quota exceeded (mailbox for user is full)\r\n")
        << "T|A7|NO|||OVERQUOTA||Quota exceeded (mailbox for user is full)|";
    QTest::newRow("code without arguments") << QByteArray("A1 NO [TRYCREATE] Mailbox doesn't exist\r\n")
                                            << "T|A1|NO|||TRYCREATE||Mailbox doesn't exist|";
    QTest::newRow("alert") << QByteArray("* OK [ALERT] Disk almost full\r\n")
                           << "*||OK|||ALERT||Disk almost full|";
    QTest::newRow("bye") << QByteArray("* BYE Server shutting down.\r\n")
                         << "*||BYE|||||Server shutting down.|";
    QTest::newRow("continuation") << QByteArray("+ OK\r\n") << "+|||||||OK|";
    QTest::newRow("bare continuation") << QByteArray("+\r\n") << "+||||||||";
    QTest::newRow("control characters leave the text")
        << QByteArray("* OK [ALERT] a\x1b[2Jb\x07\r\n") << "*||OK|||ALERT||a[2Jb|";
    QTest::newRow("list, quoted separator and name")
        << QByteArray("* LIST (\\HasNoChildren) \".\" \"A &- \\\"B\\\"\"\r\n")
        << "*|||LIST|||||(\\HasNoChildren) '.' 'A &- \"B\"'";
    QTest::newRow("list, NIL separator, atom name")
        << QByteArray("* LIST (\\Noselect) NIL INBOX\r\n") << "*|||LIST|||||(\\Noselect) NIL INBOX";
    QTest::newRow("list, name as literal with a line break")
        << QByteArray("* LIST () \"/\" {5}\r\nab\r\nc\r\n") << "*|||LIST|||||() '/' 'ab\r\nc'";
    QTest::newRow("search") << QByteArray("* SEARCH 2 5 9\r\n") << "*|||SEARCH|||||2 5 9";
    QTest::newRow("empty search") << QByteArray("* SEARCH\r\n") << "*|||SEARCH|||||";
    QTest::newRow("fetch with a literal body and a section")
        << QByteArray("* 3 FETCH (UID 7 BODY[HEADER.FIELDS (MESSAGE-ID)] {4}\r\n(x)\n FLAGS (\\Seen "
                      "$Forwarded))\r\n")
        << "*|||FETCH|3||||(UID 7 BODY[HEADER.FIELDS (MESSAGE-ID)] '(x)\n' FLAGS (\\Seen $Forwarded))";
    QTest::newRow("exists") << QByteArray("* 12 EXISTS\r\n") << "*|||EXISTS|12||||";
    QTest::newRow("literal at the very end") << QByteArray("* X {3}\r\nab\r\n") << "*|||X|||||'ab\r'";
    QTest::newRow("line ending in LF alone") << QByteArray("A1 OK done\n") << "T|A1|OK|||||done|";
}

void TestImapProtocol::parsesResponses()
{
    QFETCH(QByteArray, raw);
    QFETCH(QString, expected);
    QCOMPARE(summary(parsed(raw)), expected);
}

void TestImapProtocol::rejectsMalformed_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::newRow("tagged without a status") << QByteArray("A1 MAYBE later\r\n");
    QTest::newRow("no tag") << QByteArray(" OK\r\n");
    QTest::newRow("quote without end") << QByteArray("* LIST () \".\" \"INBOX\r\n");
    QTest::newRow("list without end") << QByteArray("* 1 FETCH (UID 1 FLAGS (\\Seen)\r\n");
    QTest::newRow("code without end") << QByteArray("A1 OK [APPENDUID 1 2\r\n");
    QTest::newRow("literal longer than the limit") << QByteArray("* 1 FETCH (BODY[] {99999999999}\r\n");
    QTest::newRow("literal past the limit by one")
        << QByteArray("* X {" + QByteArray::number(ImapResponseReader::MaxLiteralLength + 1) + "}\r\n");
    QTest::newRow("nested too deeply")
        << QByteArray("* X " + QByteArray(100, '(') + QByteArray(100, ')') + "\r\n");
    QTest::newRow("line longer than the limit")
        << QByteArray("* OK ") + QByteArray(ImapResponseReader::MaxLineLength + 1, 'x');
}

void TestImapProtocol::rejectsMalformed()
{
    QFETCH(QByteArray, raw);
    ImapResponseReader reader;
    reader.feed(raw);
    ImapResponse response;
    QString error;
    QCOMPARE(reader.next(&response, &error), ImapResponseReader::Result::Malformed);
    QVERIFY(!error.isEmpty());
    // The stream stays unusable: nothing after a broken response is trusted.
    reader.feed("* OK fine\r\n");
    QCOMPARE(reader.next(&response, &error), ImapResponseReader::Result::Malformed);
}

// Responses split at every byte come out as from one piece, and a literal's
// "{n}" inside it or CR LF within it never ends a response early.
void TestImapProtocol::cutsTheStreamWhereverItBreaks()
{
    const QByteArray stream = "* 1 FETCH (BODY[] {13}\r\nA1 OK {3}\r\n\r\n UID 5)\r\n"
                              "* OK [ALERT] hello\r\n"
                              "A1 OK [APPENDUID 9 5] done\r\n";
    QStringList whole;
    {
        ImapResponseReader reader;
        reader.feed(stream);
        ImapResponse response;
        QString error;
        while (reader.next(&response, &error) == ImapResponseReader::Result::Response)
            whole.append(summary(response));
        QCOMPARE(reader.pending(), 0);
    }
    QCOMPARE(whole.size(), 3);
    QCOMPARE(whole.first(), "*|||FETCH|1||||(BODY[] 'A1 OK {3}\r\n\r\n' UID 5)");
    ImapResponseReader reader;
    QStringList bytewise;
    for (char c : stream) {
        reader.feed(QByteArray(1, c));
        ImapResponse response;
        QString error;
        while (reader.next(&response, &error) == ImapResponseReader::Result::Response)
            bytewise.append(summary(response));
    }
    QCOMPARE(bytewise, whole);
}

void TestImapProtocol::mailboxNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("encoded");
    QTest::newRow("ascii") << QStringLiteral("Sent Items") << QByteArray("Sent Items");
    QTest::newRow("ampersand") << QStringLiteral("A & B") << QByteArray("A &- B");
    QTest::newRow("accent") << QStringLiteral("Café") << QByteArray("Caf&AOk-");
    QTest::newRow("japanese") << QStringLiteral("日本語") << QByteArray("&ZeVnLIqe-");
    QTest::newRow("mixed path") << QStringLiteral("~peter/mail/台北/日本語")
                                << QByteArray("~peter/mail/&U,BTFw-/&ZeVnLIqe-");
    QTest::newRow("outside the basic plane") << QStringLiteral("Mail 📧") << QByteArray("Mail &2D3c5w-");
    QTest::newRow("accent then ampersand") << QStringLiteral("é&") << QByteArray("&AOk-&-");
}

void TestImapProtocol::mailboxNames()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, encoded);
    QCOMPARE(ImapSyntax::encodeMailboxName(name, false), encoded);
    QCOMPARE(ImapSyntax::decodeMailboxName(encoded, false), name);
    QCOMPARE(ImapSyntax::encodeMailboxName(name, true), name.toUtf8());
    QCOMPARE(ImapSyntax::decodeMailboxName(name.toUtf8(), true), name);
}

// A name that is not modified UTF-7 is shown as the bytes say, never dropped.
void TestImapProtocol::decodesForeignNames()
{
    QCOMPARE(ImapSyntax::decodeMailboxName("Caf&AOk", false), QStringLiteral("Caf&AOk"));
    QCOMPARE(ImapSyntax::decodeMailboxName("a&!!-", false), QStringLiteral("a&!!-"));
    QCOMPARE(ImapSyntax::decodeMailboxName("Café", false), QStringLiteral("Café"));
}

void TestImapProtocol::joinsPathsWithoutSplittingNames()
{
    const QStringList names { "Work", "a/b", "x.y", "", ".." };
    QCOMPARE(ImapSyntax::joinMailboxPath(names, u'.'), QStringLiteral("Work.a_b.x_y._.__"));
    QCOMPARE(ImapSyntax::joinMailboxPath(names, u'/'), QStringLiteral("Work/a_b/x.y/_/_.."));
}

void TestImapProtocol::writesArguments()
{
    QCOMPARE(ImapSyntax::quotedString("a \"b\" \\c", false), QByteArray("\"a \\\"b\\\" \\\\c\""));
    QCOMPARE(ImapSyntax::quotedString("line\r\nbreak", true), std::nullopt);
    QCOMPARE(ImapSyntax::quotedString("Caf\xc3\xa9", false), std::nullopt);
    QCOMPARE(ImapSyntax::quotedString("Caf\xc3\xa9", true), QByteArray("\"Caf\xc3\xa9\""));

    const QDateTime summer(QDate(2020, 7, 2), QTime(3, 4, 5), Qt::OffsetFromUTC, 2 * 3600);
    QCOMPARE(ImapSyntax::internalDate(summer), QByteArray("\"02-Jul-2020 03:04:05 +0200\""));
    const QDateTime india(QDate(1999, 12, 31), QTime(23, 59, 59), Qt::OffsetFromUTC, -(5 * 3600 + 30 * 60));
    QCOMPARE(ImapSyntax::internalDate(india), QByteArray("\"31-Dec-1999 23:59:59 -0530\""));

    for (const char *flag : { "\\Seen", "\\Answered", "\\Flagged", "\\Draft", "\\Deleted", "$Forwarded" })
        QVERIFY2(ImapSyntax::isValidFlag(flag), flag);
    for (const char *flag : { "\\Recent", "\\Bogus", "", "two words", "a(b", "x]" })
        QVERIFY2(!ImapSyntax::isValidFlag(flag), flag);

    QCOMPARE(ImapSyntax::withCrLf("a\nb\r\nc\rd\n\n"), QByteArray("a\r\nb\r\nc\r\nd\r\n\r\n"));
}

void TestImapProtocol::namesFromBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("changed");
    QTest::newRow("ASCII") << QByteArray("Work") << QStringLiteral("Work") << false;
    QTest::newRow("UTF-8") << QByteArray("Caf\xc3\xa9") << QStringLiteral("Caf\u00e9") << false;
    QTest::newRow("U+FFFD written as UTF-8")
        << QByteArray("x\xef\xbf\xbd") << QStringLiteral("x\ufffd") << false;
    QTest::newRow("0xFF") << QByteArray("x\xff") << QStringLiteral("x%FF") << true;
    QTest::newRow("0xFE") << QByteArray("x\xfe") << QStringLiteral("x%FE") << true;
    QTest::newRow("Latin-1 beside UTF-8")
        << QByteArray("\xe9t\xc3\xa9") << QStringLiteral("%E9t\u00e9") << true;
    QTest::newRow("cut sequence") << QByteArray("a\xe2\x82") << QStringLiteral("a%E2%82") << true;
    QTest::newRow("overlong") << QByteArray("\xc0\xaf") << QStringLiteral("%C0%AF") << true;
}

// Folder names that differ only in bytes that are not UTF-8 stay apart.
void TestImapProtocol::namesFromBytes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, name);
    QFETCH(bool, changed);
    bool renamed = false;
    QCOMPARE(ImapSyntax::nameFromBytes(bytes, &renamed), name);
    QCOMPARE(renamed, changed);
}

QTEST_GUILESS_MAIN(TestImapProtocol)
#include "tst_imapprotocol.moc"
