// The report's lines: each one JSON object, as a JSON writer prints it, whose
// fields read back as they were given, whatever bytes the paths and texts hold.

#include "FileIO.h"
#include "run/MessageLog.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

// Fills a MessageEntry, turns it into one line with EntryJson, parses that line with Qt and
// compares the fields with what went in. The rows vary the source path and the reason; whether the
// reason is empty picks which half of the other fields is filled, so the table covers both a
// written message and an unreadable one. Paths are raw bytes and are compared through JsonText,
// the reason as plain text.
class TestMessageLog : public QObject
{
    Q_OBJECT

private slots:
    void linesAreJson_data();
    void linesAreJson();
};

void TestMessageLog::linesAreJson_data()
{
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<QString>("reason");

    QTest::newRow("plain") << QByteArray("/Mail/V10/Inbox.mbox/Messages/1.emlx") << QString();
    QTest::newRow("quotes and backslashes")
        << QByteArray("/Mail/\"Q\"\\x.mbox/2.emlx") << QStringLiteral("a \"quoted\" \\ reason");
    QTest::newRow("control characters")
        << QByteArray("/Mail/a\tb\nc\rd\be\ff\x01g\x1f.emlx") << QStringLiteral("line\none\ttab\x7f");
    // The path bytes are Latin-1 style and invalid as UTF-8; the reason ends in a character beyond
    // 16 bits, which QString holds as a surrogate pair.
    QTest::newRow("not UTF-8") << QByteArray("/Mail/caf\xe9/\xff\xfe.emlx") << QStringLiteral("é ✓ 𝄞");
    QTest::newRow("UTF-8") << QByteArray("/Mail/Entwürfe.mbox/€ 😀.emlx") << QString();
}

void TestMessageLog::linesAreJson()
{
    QFETCH(QByteArray, source);
    QFETCH(QString, reason);

    MessageEntry entry;
    entry.source = source;
    entry.mailbox = source.left(source.lastIndexOf('/'));
    entry.status = reason.isEmpty() ? MessageStatus::Written : MessageStatus::Unreadable;
    entry.reason = reason;
    if (reason.isEmpty()) {
        entry.file = "INBOX.mbox/mbox";
        // Too large for 32 bits, so a narrowed offset would not read back the same.
        entry.offset = 1234567890123;
        entry.messageId = "<a\"b@example.com>";
        // Zero is a real size and must come back as 0, not as the -1 that a missing key gives
        // below.
        entry.size = 0;
        entry.uid = 4294967295; // the largest a server gives
    } else {
        entry.emptyParts = QStringLiteral("2 (nothing stored for it)");
        // The added control byte makes this path differ from source, so swapped fields would be
        // noticed.
        entry.duplicateOf = source + "\x02";
    }

    const QByteArray line = EntryJson(entry);
    QVERIFY(!line.contains('\n'));
    QJsonParseError error;
    const QJsonDocument parsed = QJsonDocument::fromJson(line, &error);
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString() + ": " + line));
    const QJsonObject object = parsed.object();
    // Stricter than parsing: Qt writes an object's keys in sorted order, without spaces and with
    // its own choice of escapes, so EntryJson has to match all three byte for byte.
    QCOMPARE(parsed.toJson(QJsonDocument::Compact), line);

    QCOMPARE(object.value("source").toString(), JsonText(source));
    QCOMPARE(object.value("mailbox").toString(), JsonText(entry.mailbox));
    QCOMPARE(object.value("status").toString(), QString::fromLatin1(StatusName(entry.status)));
    QCOMPARE(object.value("reason").toString(), reason);
    QCOMPARE(object.value("emptyParts").toString(), entry.emptyParts);
    QCOMPARE(object.value("duplicateOf").toString(),
        entry.duplicateOf.isEmpty() ? QString() : JsonText(entry.duplicateOf));
    QCOMPARE(object.value("file").toString(), QString::fromUtf8(entry.file));
    QCOMPARE(object.contains("offset"), entry.offset >= 0);
    // A missing key reads as -1, so an entry without an offset must hold exactly -1.
    QCOMPARE(object.value("offset").toInteger(-1), entry.offset);
    QCOMPARE(object.value("messageId").toString(), QString::fromUtf8(entry.messageId));
    QCOMPARE(object.value("size").toInteger(-1), entry.size);
    QCOMPARE(object.value("uid").toInteger(-1), entry.uid);
    // The comparison above uses JsonText on both sides; this check independently asks for a
    // visible \x where bytes could not be decoded.
    if (!QUtf8StringView(source).isValidUtf8())
        QVERIFY(object.value("source").toString().contains(QLatin1String("\\x")));
}

QTEST_GUILESS_MAIN(TestMessageLog)
#include "tst_messagelog.moc"
