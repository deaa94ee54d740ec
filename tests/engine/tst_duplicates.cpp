// --skip-duplicates: which copy of a message is written, and what the
// message log says of the others.

#include "StoreBuilder.h"
#include "run/DuplicateFilter.h"
#include "run/MessageLog.h"
#include "run/MessageSavingThread.h"
#include "run/RunLog.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

namespace {

QByteArray withId(const QByteArray &id, const QByteArray &body, const QByteArray &extra = QByteArray())
{
    return extra + "Message-ID: " + id + "\n" + sampleMessage("s", body);
}

// A Gmail account's store: every message in "All Mail" as well, and once per
// label; a label named after "[Gmail]" in walk order ("zeta").
void buildGmailStore(const StoreBuilder &store)
{
    const QByteArray a = withId("<a@x>", "A\n");
    store.writeMessage("INBOX.mbox/Messages/1.emlx", a);
    // Labels and read state written into one copy do not make it another message.
    store.writeMessage(
        "Work.mbox/Messages/1.emlx", withId("<a@x>", "A\n", "X-Gmail-Labels: Work\nStatus: RO\n"));
    store.writeMessage("zeta.mbox/Messages/1.emlx", a);
    store.writeMessage("[Gmail].mbox/All Mail.mbox/Messages/1.emlx", a);
    store.writeMessage("[Gmail].mbox/All Mail.mbox/Messages/2.emlx", withId("<b@x>", "only in All Mail\n"));
    // Its only other copy comes after All Mail in walk order: that one is written.
    store.writeMessage("[Gmail].mbox/All Mail.mbox/Messages/3.emlx", withId("<e@x>", "E\n"));
    store.writeMessage("zeta.mbox/Messages/2.emlx", withId("<e@x>", "E\n"));
    // One id, two bodies: two messages.
    store.writeMessage("INBOX.mbox/Messages/2.emlx", withId("<c@x>", "first text\n"));
    store.writeMessage("INBOX.mbox/Messages/3.emlx", withId("<c@x>", "second text\n"));
    // The same message twice in one mailbox.
    store.writeMessage("INBOX.mbox/Messages/4.emlx", withId("<d@x>", "D\n"));
    store.writeMessage("INBOX.mbox/Messages/5.emlx", withId("<d@x>", "D\n"));
    // Without an id nothing is a copy.
    store.writeMessage("INBOX.mbox/Messages/6.emlx", sampleMessage("no id"));
    store.writeMessage("INBOX.mbox/Messages/7.emlx", sampleMessage("no id"));
}

struct Outcome
{
    ConversionReport report;
    QHash<QString, QJsonObject> entries; // by source, below the mail folder
};

Outcome convert(const QString &mail, const QString &out, OutputFormat format, bool skip)
{
    ConversionOptions options;
    options.skipDuplicates = skip;
    QMessageSavingThread worker;
    worker.setOptions(options);
    worker.StartConversion(QFile::encodeName(mail), QFile::encodeName(out), format);
    worker.wait();
    Outcome outcome { worker.LastReport(), {} };
    if (outcome.report.messages)
        outcome.report.messages->forEach([&](const QByteArray &line) {
            const QJsonObject entry = QJsonDocument::fromJson(line).object();
            outcome.entries.insert(entry["source"].toString().mid(mail.size() + 1), entry);
        });
    return outcome;
}

} // namespace

class TestDuplicates : public QObject
{
    Q_OBJECT

private slots:
    void firstCopyWrittenAllMailLast_data();
    void firstCopyWrittenAllMailLast();
    void withoutTheOptionEveryCopyIsWritten();
    void keyLeavesOutPerCopyFieldsOnly();
};

void TestDuplicates::firstCopyWrittenAllMailLast_data()
{
    QTest::addColumn<OutputFormat>("format");
    QTest::newRow("mbox") << OutputFormat::Mbox;
    QTest::newRow("maildir") << OutputFormat::Maildir;
    QTest::newRow("archive") << OutputFormat::Rge;
}

void TestDuplicates::firstCopyWrittenAllMailLast()
{
    QFETCH(OutputFormat, format);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString mail = dir.path() + "/Mail";
    buildGmailStore(StoreBuilder(mail));

    const Outcome run = convert(mail, dir.path() + "/Out", format, true);
    QVERIFY2(run.report.complete(), qPrintable(run.report.writeError));
    QCOMPARE(run.report.written, 8u);
    QCOMPARE(run.report.duplicates, 5u);
    const QString inboxA = mail + "/INBOX.mbox/Messages/1.emlx";
    const QHash<QString, QString> copies { { "Work.mbox/Messages/1.emlx", inboxA },
        { "zeta.mbox/Messages/1.emlx", inboxA }, { "[Gmail].mbox/All Mail.mbox/Messages/1.emlx", inboxA },
        { "INBOX.mbox/Messages/5.emlx", mail + "/INBOX.mbox/Messages/4.emlx" },
        { "[Gmail].mbox/All Mail.mbox/Messages/3.emlx", mail + "/zeta.mbox/Messages/2.emlx" } };
    for (auto it = run.entries.cbegin(); it != run.entries.cend(); ++it) {
        const bool copy = copies.contains(it.key());
        QCOMPARE(it.value()["status"].toString(), copy ? QString("duplicate") : QString("written"));
        if (copy) {
            QCOMPARE(it.value()["duplicateOf"].toString(), copies.value(it.key()));
            QVERIFY(!it.value().contains("file"));
        }
    }
    QCOMPARE(run.entries.size(), 13);
    QCOMPARE(run.report.messages->total(), FilesFound(run.report));
    QCOMPARE(
        run.entries["[Gmail].mbox/All Mail.mbox/Messages/2.emlx"]["status"].toString(), QString("written"));
}

void TestDuplicates::withoutTheOptionEveryCopyIsWritten()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString mail = dir.path() + "/Mail";
    buildGmailStore(StoreBuilder(mail));
    const Outcome run = convert(mail, dir.path() + "/Out", OutputFormat::Mbox, false);
    QCOMPARE(run.report.written, 13u);
    QCOMPARE(run.report.duplicates, 0u);
}

void TestDuplicates::keyLeavesOutPerCopyFieldsOnly()
{
    const auto key = [](const QByteArray &text) {
        MessagePieces pieces;
        // In pieces that split lines, as the reader hands them over.
        for (qsizetype at = 0; at < text.size(); at += 7)
            pieces.append(QByteArrayView(text).sliced(at, qMin<qsizetype>(7, text.size() - at)));
        return DuplicateFilter::keyOf(pieces);
    };
    const QByteArray plain = "Message-ID: <a@x>\nSubject: s\n\nbody\n";
    QVERIFY(key(plain).isSet());
    QCOMPARE(key("X-Gmail-Labels: Inbox,\n Work\n" + plain), key(plain)); // folded lines too
    QCOMPARE(key("Message-ID: <a@x>\nStatus: RO\nX-Status: F\nSubject: s\n\nbody\n"), key(plain));
    QVERIFY(key("Message-ID: <a@x>\nSubject: S\n\nbody\n") != key(plain));
    QVERIFY(key("Message-ID: <b@x>\nSubject: s\n\nbody\n") != key(plain));
    // A body line that looks like a per-copy field is part of the message.
    QVERIFY(key(plain + "Status: RO\n") != key(plain));
    QVERIFY(!key("Subject: s\n\nbody\n").isSet());

    DuplicateFilter filter;
    QCOMPARE(filter.check(key(plain), 10), -1);
    QCOMPARE(filter.check(key("Status: O\n" + plain), 20), 10);
    QCOMPARE(filter.check(DuplicateFilter::Key(), 30), -1);
    for (int i = 0; i < 5000; ++i) // grows and keeps what it knew
        filter.check(key("Message-ID: <" + QByteArray::number(i) + ">\n\n"), 100 + i);
    QCOMPARE(filter.check(key(plain), 40), 10);
    QCOMPARE(filter.check(key("Message-ID: <4999>\n\n"), 1), 5099);
    QCOMPARE(filter.remembered(), size_t(5001));
}

QTEST_GUILESS_MAIN(TestDuplicates)
#include "tst_duplicates.moc"
