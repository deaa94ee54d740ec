#include "ImapDestination.h"
#include "UploadJournal.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

QByteArray readAll(const QByteArray &path)
{
    QFile file(QFile::decodeName(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void appendRaw(const QByteArray &path, const QByteArray &bytes)
{
    QFile file(QFile::decodeName(path));
    QVERIFY(file.open(QIODevice::Append));
    QCOMPARE(file.write(bytes), bytes.size());
}

mode_t modeOf(const QByteArray &path)
{
    struct stat info
    {
    };
    ::stat(path.constData(), &info);
    return info.st_mode & 07777;
}

const QByteArray DigestA = UploadJournal::digestOf("From: a\r\n\r\nA\r\n");
const QByteArray DigestB = UploadJournal::digestOf("From: b\r\n\r\nB\r\n");

} // namespace

class TestUploadJournal : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void remembersAcrossOpens();
    void cutsTornLastLineAndSkipsCorruptOnes();
    void privateFolderAndFile();
    void folderFromEnvironment();
    void countsByUidValidity();
    void oneUploadAtATime();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QByteArray m_path;
};

void TestUploadJournal::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_path = QFile::encodeName(m_dir->path()) + "/state/mailferry/dest.journal";
}

// Names with the separators in them, a path that is not UTF-8, with and
// without a UID: all found again after reopening, and only the exact
// (mailbox, source, bytes) triple counts.
void TestUploadJournal::remembersAcrossOpens()
{
    const QString inbox = QStringLiteral("Work/Inbox\t%20 ü");
    const QByteArray source = "/mail/V10/Work.mbox/Messages/1\n\xff.emlx";
    {
        UploadJournal journal;
        FileError error;
        QVERIFY2(journal.open(m_path, &error), qPrintable(error.text()));
        QCOMPARE(journal.count(), 0);
        QVERIFY(journal.append(inbox, source, DigestA, 14, 4711, &error));
        QVERIFY(journal.append(QStringLiteral("Sent"), "/mail/2.emlx", DigestB, 14, 0, &error));
        QVERIFY(journal.find(inbox, source, DigestA)); // known at once, not only after a reopen
    }
    QCOMPARE(readAll(m_path).count('\n'), 2);

    UploadJournal journal;
    FileError error;
    QVERIFY(journal.open(m_path, &error));
    QCOMPARE(journal.count(), 2);
    QCOMPARE(journal.skippedLines(), 0);
    const std::optional<UploadedMessage> first = journal.find(inbox, source, DigestA);
    QVERIFY(first);
    QCOMPARE(first->uid, 4711u);
    QCOMPARE(first->size, 14);
    const std::optional<UploadedMessage> second
        = journal.find(QStringLiteral("Sent"), "/mail/2.emlx", DigestB);
    QVERIFY(second);
    QCOMPARE(second->uid, 0u);

    QVERIFY(!journal.find(inbox, source, DigestB)); // the message changed since
    QVERIFY(!journal.find(QStringLiteral("Sent"), source, DigestA)); // another mailbox
    QVERIFY(!journal.find(inbox, "/mail/V10/Work.mbox/Messages/1", DigestA)); // another file
}

void TestUploadJournal::cutsTornLastLineAndSkipsCorruptOnes()
{
    {
        UploadJournal journal;
        QVERIFY(journal.open(m_path, nullptr));
        QVERIFY(journal.append(QStringLiteral("INBOX"), "/m/1.emlx", DigestA, 14, 1, nullptr));
    }
    const QByteArray hexB = DigestB.toHex();
    appendRaw(m_path,
        "garbage without tabs\n"
        "INBOX\t/m/x.emlx\tnot-a-digest\t1\t-\n"
        "INBOX\t/m/y.emlx\t"
            + hexB
            + "\t-5\t-\n"
              "INBOX\t/m/z.emlx\t"
            + hexB
            + "\t14\t99999999999\n"
              "INBOX\t/m/w.emlx\t"
            + hexB
            + "\t14\t-\textra\n"
              "\t/m/v.emlx\t"
            + hexB
            + "\t14\t-\n"
              "INBOX\t/m/2.emlx\t"
            + hexB.left(20)); // the crash came mid-line

    UploadJournal journal;
    FileError error;
    QVERIFY2(journal.open(m_path, &error), qPrintable(error.text()));
    QCOMPARE(journal.count(), 1);
    QCOMPARE(journal.skippedLines(), 6);
    QVERIFY(!journal.find(QStringLiteral("INBOX"), "/m/2.emlx", DigestB));
    QVERIFY(readAll(m_path).endsWith('\n'));

    // The next entry starts on a line of its own and is read back.
    QVERIFY(journal.append(QStringLiteral("INBOX"), "/m/2.emlx", DigestB, 14, 2, &error));
    journal.close();
    UploadJournal again;
    QVERIFY(again.open(m_path, &error));
    QCOMPARE(again.count(), 2);
    QCOMPARE(again.skippedLines(), 6);
    QCOMPARE(again.find(QStringLiteral("INBOX"), "/m/2.emlx", DigestB)->uid, 2u);
}

void TestUploadJournal::privateFolderAndFile()
{
    const QByteArray folder = m_path.left(m_path.lastIndexOf('/'));
    const mode_t old = ::umask(0);
    UploadJournal journal;
    const bool opened = journal.open(m_path, nullptr);
    ::umask(old);
    QVERIFY(opened);
    QCOMPARE(modeOf(folder), mode_t(0700));
    QCOMPARE(modeOf(m_path), mode_t(0600));

    // An older folder and file that others could read are made private.
    QVERIFY(::chmod(folder.constData(), 0755) == 0);
    QVERIFY(::chmod(m_path.constData(), 0644) == 0);
    journal.close();
    UploadJournal reopened;
    QVERIFY(reopened.open(m_path, nullptr));
    QCOMPARE(modeOf(folder), mode_t(0700));
    QCOMPARE(modeOf(m_path), mode_t(0600));

    // A link in the journal's place is not followed.
    const QByteArray link = folder + "/link.journal";
    QVERIFY(::symlink(m_path.constData(), link.constData()) == 0);
    UploadJournal linked;
    FileError error;
    QVERIFY(!linked.open(link, &error));
    QVERIFY(error.isSet());
}

void TestUploadJournal::folderFromEnvironment()
{
    const QByteArray saved = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", "/srv/state");
    QCOMPARE(UploadJournal::defaultFolder(), QByteArray("/srv/state/mailferry"));
    qputenv("XDG_STATE_HOME", "relative/state"); // not absolute: ignored, as XDG says
    QCOMPARE(UploadJournal::defaultFolder(), QFile::encodeName(QDir::homePath()) + "/.local/state/mailferry");
    qputenv("XDG_STATE_HOME", saved);

    const ImapDestination destination = *ImapDestination::parse("imaps://anna@host/Archive", nullptr);
    QCOMPARE(UploadJournal::pathFor(destination, "/s"), "/s/" + destination.key().toUtf8() + ".journal");
}

// What the journal says was put into a mailbox, per UID validity: a message
// recorded again counts once, and entries of older journals (five fields,
// no UID validity) count for any.
void TestUploadJournal::countsByUidValidity()
{
    const QString inbox = QStringLiteral("INBOX");
    UploadJournal journal;
    FileError error;
    QVERIFY2(journal.open(m_path, &error), qPrintable(error.text()));
    journal.close();
    appendRaw(m_path, "INBOX\t/m/old.emlx\t" + DigestA.toHex() + "\t14\t3\n");
    QVERIFY(journal.open(m_path, &error));
    QVERIFY(journal.append(
        { { inbox, "/m/1.emlx", DigestA, 14, 4, 77 }, { inbox, "/m/2.emlx", DigestB, 14, 5, 77 },
            { inbox, "/m/2.emlx", DigestB, 14, 9, 78 } },
        &error));
    journal.close();
    UploadJournal again;
    QVERIFY(again.open(m_path, &error));
    QCOMPARE(again.countIn(inbox, 77), 2); // 1.emlx and the old entry; 2.emlx moved on to 78
    QCOMPARE(again.countIn(inbox, 78), 2);
    QCOMPARE(again.countIn(inbox, 79), 1);
    QCOMPARE(again.countIn(QStringLiteral("Sent"), 77), 0);
    QCOMPARE(again.find(inbox, "/m/2.emlx", DigestB)->uidValidity, 78u);
    QCOMPARE(again.find(inbox, "/m/old.emlx", DigestA)->uidValidity, 0u);
}

// Two uploads to one destination at once would each miss what the other
// sends: the second is refused while the first holds the journal.
void TestUploadJournal::oneUploadAtATime()
{
    UploadJournal first;
    FileError error;
    QVERIFY(first.open(m_path, &error));
    UploadJournal second;
    QVERIFY(!second.open(m_path, &error));
    QVERIFY2(error.text().contains(QStringLiteral("Another upload")), qPrintable(error.text()));
    first.close();
    QVERIFY2(second.open(m_path, &error), qPrintable(error.text()));
}

QTEST_GUILESS_MAIN(TestUploadJournal)
#include "tst_uploadjournal.moc"
