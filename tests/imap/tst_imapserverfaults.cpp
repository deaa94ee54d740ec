/*
 * Puts ImapClient in front of a scripted server that misbehaves on cue, and checks the error it
 * ends with, its peak memory and the time it takes. A script is handed the tag and verb of a
 * command and returns true once it has dealt with it. On false the tests count on the server to
 * answer by itself, as LOGIN must succeed everywhere. The table pairs a script with a client
 * action, and faults() logs in, runs the action and compares. The last two tests need a clock and
 * a paced or stalled reader, so they stand outside the table.
 */
#include "ScriptedImapServer.h"
#include "imap/ImapClient.h"

#include <QtTest>

#include <sys/resource.h>

// What a broken or hostile server does to the client, one case a row: the
// client ends with an error of the right kind (or carries on), and its memory
// stays bounded whatever the server sends.
class TestImapServerFaults : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs this with faults() by the _data suffix and runs faults() once for each row it
    // adds.
    void faults_data();
    void faults();
    void stopEndsAWriteTheServerDoesNotRead();
    void aLiveTransferNeverTimesOut();
};

namespace {

using Action = std::function<bool(ImapClient &, ImapError *)>;

// ru_maxrss is a high-water mark of the whole process, in kilobytes on Linux, and does not sink
// when memory is freed. The difference of two readings is therefore how far the peak rose between
// them, not what is held at the end.
qint64 peakKilobytes()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Plain text over loopback. The time limit is the caller's choice: 60000 where no test may come
// near it, 1000 where the limit itself is under test.
ImapEndpoint endpointFor(quint16 port, int timeoutMs)
{
    ImapEndpoint endpoint;
    endpoint.host = QStringLiteral("127.0.0.1");
    endpoint.port = port;
    endpoint.security = ImapEndpoint::Security::Plain;
    endpoint.allowPlain = true;
    endpoint.timeoutMs = timeoutMs;
    return endpoint;
}

// The untagged part brings its own line ends, while the status line gets its CRLF here: tag A1
// gives "A1 OK done". The result is true even if a write failed, since the command counts as dealt
// with either way.
bool answerWith(ScriptedImapServer &server, const QByteArray &tag, const QByteArray &untagged,
    const QByteArray &status = "OK done")
{
    server.say(untagged);
    server.say(tag + ' ' + status + "\r\n");
    return true;
}

// 120 MB of "* 1 EXISTS", a megabyte at a time, before the answer.
bool existsFlood(ScriptedImapServer &server, const QByteArray &tag)
{
    QByteArray block;
    // Whole lines only, so a block never ends inside one: at 12 bytes a line the loop stops at
    // 87382 lines, 1048584 bytes, just over a megabyte.
    while (block.size() < (1 << 20))
        block += "* 1 EXISTS\r\n";
    // About ten million lines in all, each with the same count, so the client must still report 1
    // at the end. The first failed write ends the flood.
    for (int i = 0; i < 120 && server.say(block); ++i) { }
    return answerWith(server, tag, "* OK [UIDVALIDITY 7] ok\r\n", "OK [READ-ONLY] done");
}

// One FETCH response of 25 literals of 60 MB each.
bool literalFlood(ScriptedImapServer &server, const QByteArray &tag)
{
    // 60 MB stays below the 64 MB that faults() allows for one response, so it is the sum that
    // breaks the limit: the second literal already brings it to 120 MB.
    const QByteArray literal(60 << 20, 'x');
    // A literal's size goes out ahead of its bytes, so the client can tell from the announcement
    // that the response grows too long.
    server.say("* 1 FETCH (UID 1 BODY[] {" + QByteArray::number(literal.size()) + "}\r\n");
    for (int i = 0; i < 25 && server.say(literal); ++i)
        server.say(
            " BODY[" + QByteArray::number(i + 1) + "] {" + QByteArray::number(literal.size()) + "}\r\n");
    return answerWith(server, tag, ")\r\n");
}

// The true asks for read-only access, which reaches the server as EXAMINE, the verb the rows
// script. Since exists starts at 0, the comparison with 1 also proves that the EXISTS lines were
// read and not just skipped.
bool selectInbox(ImapClient &client, ImapError *error)
{
    quint32 exists = 0;
    return client.select(QStringLiteral("INBOX"), true, nullptr, error, &exists) && exists == 1;
}

// Exactly one message is sent, so an honest APPENDUID can name only one UID; the APPEND rows build
// on that.
bool appendOne(ImapClient &client, ImapError *error)
{
    QList<ImapAppendResult> results;
    return client.append(QStringLiteral("INBOX"), { { "Subject: x\r\n\r\nx\r\n", {}, {} } }, &results, error);
}

} // namespace

// Both types travel through QTest's columns as QVariant, which needs them declared as metatypes.
// The macro has to stand at global scope, hence after the namespace closes.
Q_DECLARE_METATYPE(ScriptedImapServer::Script)
Q_DECLARE_METATYPE(Action)

void TestImapServerFaults::faults_data()
{
    QTest::addColumn<ScriptedImapServer::Script>("script");
    QTest::addColumn<Action>("action");
    QTest::addColumn<int>("kind"); // ImapError::None: the action succeeds
    QTest::addColumn<QString>("words"); // in the error's text

    // Wraps a reply so that it acts on one verb and returns false for the others, which keeps
    // LOGIN working in each row. verb and reply are captured by value because the row outlives
    // this function.
    const auto on
        = [](const QByteArray &verb, std::function<bool(ScriptedImapServer &, const QByteArray &)> reply) {
              return ScriptedImapServer::Script(
                  [verb, reply](ScriptedImapServer &server, const QByteArray &tag, const QByteArray &said,
                      const QByteArray &) { return said == verb && reply(server, tag); });
          };
    const Action create
        = [](ImapClient &client, ImapError *error) { return client.create(QStringLiteral("Work"), error); };
    const Action separator = [](ImapClient &client, ImapError *error) {
        QChar found;
        return client.separator(&found, error);
    };
    // No mailbox is selected first. The command arrives as UID FETCH, so its verb for the script
    // is UID.
    const Action fetch = [](ImapClient &client, ImapError *error) {
        ImapFetched fetched;
        return client.fetchMessage(1, &fetched, error);
    };

    QTest::newRow("untagged flood during EXAMINE is counted, not kept")
        << on("EXAMINE", existsFlood) << Action(selectInbox) << int(ImapError::None) << QString();
    QTest::newRow("25 literals of 60 MB in one response")
        << on("UID", literalFlood) << fetch << int(ImapError::Protocol) << QStringLiteral("longer than");
    // Zero is no valid UIDVALIDITY, and the range runs backwards over the whole 32-bit space. A
    // client that expanded it into a list would ask for over four billion entries.
    QTest::newRow("APPENDUID 0 4294967295:1") << on("APPEND",
        [](ScriptedImapServer &s, const QByteArray &tag) {
            return s.say(tag + " OK [APPENDUID 0 4294967295:1] done\r\n");
        }) << Action(appendOne) << int(ImapError::Protocol)
                                              << QStringLiteral("APPENDUID");
    // The range 1:3 gives three UIDs for the one message appendOne() sends, so they cannot be
    // matched to messages.
    QTest::newRow("APPENDUID naming more messages than sent") << on(
        "APPEND", [](ScriptedImapServer &s, const QByteArray &tag) {
            return s.say(tag + " OK [APPENDUID 9 1:3] done\r\n");
        }) << Action(appendOne) << int(ImapError::Protocol) << QStringLiteral("APPENDUID");
    // The byte c3 opens a two-byte UTF-8 sequence, but the closing quote follows it, so it is no
    // character by itself.
    QTest::newRow("a separator outside ASCII") << on("LIST",
        [](ScriptedImapServer &s, const QByteArray &tag) {
            return answerWith(s, tag, "* LIST (\\Noselect) \"\xc3\" \"\"\r\n");
        }) << separator << int(ImapError::Protocol)
                                               << QStringLiteral("separator");
    // A server may answer NO to CREATE because the mailbox exists already. The client settles that
    // with a LIST, and the listing given here decides whether the refusal stands.
    const auto refuseCreate = [](const QByteArray &listed) {
        return ScriptedImapServer::Script([listed](ScriptedImapServer &s, const QByteArray &tag,
                                              const QByteArray &verb, const QByteArray &) {
            if (verb == "CREATE")
                return s.say(tag + " NO not allowed\r\n");
            if (verb == "LIST")
                return answerWith(s, tag, listed);
            return false;
        });
    };
    // "Works" begins with "Work", so a match by prefix would wrongly turn the refusal into
    // success.
    QTest::newRow("CREATE refused, LIST names another mailbox")
        << refuseCreate("* LIST () \".\" \"Works\"\r\n") << create << int(ImapError::Refused)
        << QStringLiteral("not allowed");
    QTest::newRow("CREATE refused, LIST names none")
        << refuseCreate("") << create << int(ImapError::Refused) << QStringLiteral("not allowed");
    QTest::newRow("CREATE refused, LIST names it: it exists")
        << refuseCreate("* LIST () \".\" \"Work\"\r\n") << create << int(ImapError::None) << QString();
    // With the LIST cut short nobody knows whether the mailbox exists, so the lost connection must
    // be reported and not the earlier NO.
    QTest::newRow("CREATE refused, the connection lost on LIST") << ScriptedImapServer::Script(
        [](ScriptedImapServer &s, const QByteArray &tag, const QByteArray &verb, const QByteArray &) {
            if (verb == "CREATE")
                return s.say(tag + " NO not allowed\r\n");
            if (verb == "LIST") {
                s.say("* LIST () \".\" \"Wo"); // and the server is gone
                s.hangUp();
                return true;
            }
            return false;
        }) << create << int(ImapError::Network) << QString();
    // The connection stays open and the tagged answer never comes, so the client has to act on the
    // BYE itself; waiting would run into the 60-second limit.
    QTest::newRow("BYE, then silence") << on("EXAMINE",
        [](ScriptedImapServer &s, const QByteArray &) {
            return s.say("* BYE shutting down for maintenance\r\n");
        }) << Action(selectInbox) << int(ImapError::Bye)
                                       << QStringLiteral("shutting down for maintenance");
    // The client must not take a foreign tag for the completion of its EXAMINE, even though the
    // status is OK.
    QTest::newRow("an answer to a command never sent")
        << on("EXAMINE", [](ScriptedImapServer &s, const QByteArray &) { return s.say("Z9999 OK done\r\n"); })
        << Action(selectInbox) << int(ImapError::Protocol) << QStringLiteral("not sent");
}

void TestImapServerFaults::faults()
{
    QFETCH(ScriptedImapServer::Script, script);
    QFETCH(Action, action);
    QFETCH(int, kind);
    QFETCH(QString, words);
    ScriptedImapServer server(script);
    // Read before the client exists, so that whatever the client takes from here on counts as
    // growth.
    const qint64 before = peakKilobytes();
    ImapClient client;
    ImapError error;
    // A generous limit: no row may wait for it (BYE is shown at once).
    QVERIFY2(client.connectToServer(endpointFor(server.port(), 60000), &error), qPrintable(error.text));
    QVERIFY2(client.login(QStringLiteral("u"), QStringLiteral("p"), &error), qPrintable(error.text));
    const bool ok = action(client, &error);
    QCOMPARE(int(error.kind), kind);
    // The returned bool and the error kind must agree: true goes with None, false with every other
    // kind.
    QCOMPARE(ok, kind == ImapError::None);
    QVERIFY2(error.text.contains(words), qPrintable(error.text));
    // 64 MB for one response at most, and room for its parsed copy. Under
    // AddressSanitizer freed memory waits in its quarantine, so the peak says
    // nothing there; the other builds measure it.
#ifndef __SANITIZE_ADDRESS__
    QVERIFY2(peakKilobytes() - before < 200 * 1024,
        qPrintable(QStringLiteral("grew by %1 MB").arg((peakKilobytes() - before) / 1024)));
#else
    Q_UNUSED(before);
#endif
}

// A server that stops reading while the client writes a large message: Stop
// ends the write within a fraction of a second.
void TestImapServerFaults::stopEndsAWriteTheServerDoesNotRead()
{
    // Returning false leaves SELECT to be answered normally; only what the client sends afterwards
    // stays unread.
    ScriptedImapServer server(
        [](ScriptedImapServer &s, const QByteArray &, const QByteArray &verb, const QByteArray &) {
            if (verb == "SELECT")
                s.stopReading();
            return false;
        });
    // Declared ahead of the client and the thread because both hold its address.
    std::atomic<bool> cancel { false };
    ImapClient client(&cancel);
    ImapError error;
    QVERIFY2(client.connectToServer(endpointFor(server.port(), 60000), &error), qPrintable(error.text));
    QVERIFY2(client.login(QStringLiteral("u"), QStringLiteral("p"), &error), qPrintable(error.text));
    QVERIFY2(client.select(QStringLiteral("INBOX"), false, nullptr, &error), qPrintable(error.text));
    // append() blocks this thread, so the stop has to come from another one.
    std::thread stopper([&cancel] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        cancel = true;
    });
    QElapsedTimer clock;
    clock.start();
    QList<ImapAppendResult> results;
    // 16 MB must exceed what the socket buffers take in, or the write would complete although
    // nobody reads.
    const QByteArray big = "Subject: big\r\n\r\n" + QByteArray(16 << 20, 'x') + "\r\n";
    QVERIFY(!client.append(QStringLiteral("INBOX"), { { big, {}, {} } }, &results, &error));
    // Taken before join(), so that waiting for the stopper does not count.
    const qint64 stoppedAfter = clock.elapsed();
    stopper.join();
    QCOMPARE(error.kind, ImapError::Cancelled);
    qInfo("stopped %lld ms after the start, the stop came at 500 ms", stoppedAfter);
    // The silence limit is 60 seconds, so an end within five can only come from the flag.
    QVERIFY2(stoppedAfter < 5000, qPrintable(QString::number(stoppedAfter)));
}

// The limit counts silence: a message whose transfer takes several times the
// limit, the bytes moving all along, arrives once.
void TestImapServerFaults::aLiveTransferNeverTimesOut()
{
    // SELECT sets the pace and is then answered as usual. 12 MB at 2.5 MB/s take about 4.8
    // seconds, nearly five times the one-second limit set below.
    ScriptedImapServer server(
        [](ScriptedImapServer &s, const QByteArray &tag, const QByteArray &verb, const QByteArray &) {
            if (verb == "SELECT")
                s.readSlowly(256 << 10, 100); // about 2.5 MB/s
            if (verb != "APPEND")
                return false;
            return s.say(tag + " OK [APPENDUID 7 1] done\r\n");
        });
    ImapClient client;
    ImapError error;
    QVERIFY2(client.connectToServer(endpointFor(server.port(), 1000), &error), qPrintable(error.text));
    QVERIFY2(client.login(QStringLiteral("u"), QStringLiteral("p"), &error), qPrintable(error.text));
    QVERIFY2(client.select(QStringLiteral("INBOX"), false, nullptr, &error), qPrintable(error.text));
    QElapsedTimer clock;
    clock.start();
    QList<ImapAppendResult> results;
    const QByteArray big = "Subject: big\r\n\r\n" + QByteArray(12 << 20, 'x') + "\r\n";
    QVERIFY2(client.append(QStringLiteral("INBOX"), { { big, {}, {} } }, &results, &error),
        qPrintable(error.text));
    // value(0) gives a default result if the list is empty, so a missing result fails the check
    // instead of reading out of range.
    QVERIFY(results.value(0).stored);
    QVERIFY2(clock.elapsed() > 3000, "the transfer must last several times the limit to show anything");
    client.logout();
    // A client that timed out and tried again would show a second APPEND here, even if the final
    // result looked right.
    QCOMPARE(std::count_if(server.commands().cbegin(), server.commands().cend(),
                 [](const QByteArray &c) { return c.contains(" APPEND "); }),
        1);
}

QTEST_GUILESS_MAIN(TestImapServerFaults)
#include "tst_imapserverfaults.moc"
