// What the end of a run tells the user, for every kind of report.
#include "RunSummary.h"

#include <QtTest>

class TestRunSummary : public QObject
{
    Q_OBJECT

private slots:
    void notices_data();
    void notices();
    void whatTheArchiveHolds_data();
    void whatTheArchiveHolds();
    void foldersNameTheirFormat_data();
    void foldersNameTheirFormat();
};

void TestRunSummary::notices_data()
{
    QTest::addColumn<ConversionReport>("report");
    QTest::addColumn<int>("icon");
    QTest::addColumn<bool>("offersSteps");
    QTest::addColumn<QStringList>("says");
    QTest::addColumn<QStringList>("neverSays");

    const QString success = QStringLiteral("Conversion of selected Apple mail to Outlook 2011 completed "
                                           "successfully. Click 'Yes' button to view steps "
                                           "of importing converted file into Outlook 2011.");

    ConversionReport clean;
    clean.total = clean.handled = clean.written = 4;
    QTest::newRow("clean") << clean << int(QMessageBox::Warning) << true << QStringList { success }
                           << QStringList();

    ConversionReport feed = clean;
    feed.feedMessages = 2;
    QTest::newRow("feed messages are no problem")
        << feed << int(QMessageBox::Warning) << true << QStringList { success } << QStringList();

    ConversionReport skipped = clean;
    skipped.skippedMessages = QStringList { QStringLiteral("/m/1.emlx: Permission denied") };
    skipped.incompleteMessages = QStringList { QStringLiteral("/m/2.partial.emlx: parts left empty: 2 (...)"),
        QStringLiteral("/m/3.partial.emlx (part files ...)") };
    QTest::newRow("skipped and incomplete")
        << skipped << int(QMessageBox::Warning) << true
        << QStringList { QStringLiteral("1 message could not be read and was left out."),
               QStringLiteral("2 messages were saved without attachments that could not be found or read."),
               QStringLiteral("/m/1.emlx: Permission denied"), QStringLiteral("Click 'Yes' button") }
        << QStringList { QStringLiteral("successfully") };

    ConversionReport many = clean;
    for (int i = 0; i < 8; ++i)
        many.skippedMessages.append(QStringLiteral("/m/%1.emlx: Input/output error").arg(i));
    QTest::newRow("long lists are cut")
        << many << int(QMessageBox::Warning) << true
        << QStringList { QStringLiteral("8 messages could not be read"), QStringLiteral("/m/4.emlx"),
               QStringLiteral("... and 3 more") }
        << QStringList { QStringLiteral("/m/5.emlx"), QStringLiteral("successfully") };

    ConversionReport unwritable = clean;
    unwritable.writeError = QStringLiteral("/out/Mail.rge/Mail/INBOX/INBOX.mbox: No space left on device");
    unwritable.skippedMessages = skipped.skippedMessages;
    QTest::newRow("archive not written")
        << unwritable << int(QMessageBox::Critical) << false
        << QStringList { QStringLiteral("could not be written"),
               QStringLiteral("/out/Mail.rge/Mail/INBOX/INBOX.mbox: No space left on device") }
        << QStringList { QStringLiteral("successfully"), QStringLiteral("Click 'Yes'") };

    ConversionReport refused;
    refused.refusal = QStringLiteral("The mail folder \"/gone\" does not exist.");
    QTest::newRow("folder refused by the worker")
        << refused << int(QMessageBox::Warning) << false << QStringList { refused.refusal }
        << QStringList { QStringLiteral("successfully") };
}

void TestRunSummary::notices()
{
    QFETCH(ConversionReport, report);
    QFETCH(int, icon);
    QFETCH(bool, offersSteps);
    QFETCH(QStringList, says);
    QFETCH(QStringList, neverSays);

    const FinishNotice notice = DescribeFinishedRun(report);
    QCOMPARE(int(notice.icon), icon);
    QCOMPARE(notice.offersImportSteps, offersSteps);
    for (const QString &part : says)
        QVERIFY2(notice.text.contains(part), qPrintable(notice.text));
    for (const QString &part : neverSays)
        QVERIFY2(!notice.text.contains(part), qPrintable(notice.text));
}

// The informative text of the end-of-run boxes: counts and the package path.
void TestRunSummary::whatTheArchiveHolds_data()
{
    QTest::addColumn<ConversionReport>("report");
    QTest::addColumn<QString>("finished");
    QTest::addColumn<QString>("stopped");

    ConversionReport big;
    big.packagePath = QStringLiteral("/home/anna/Desktop/Main Identity.rge");
    big.total = big.handled = big.written = 20000;
    big.mailboxes = 14;
    QTest::newRow("many") << big << "Written: 20,000 messages in 14 mailboxes\nRGE file: " + big.packagePath
                          << "Kept: 20,000 messages in 14 mailboxes\nRGE file: " + big.packagePath;

    ConversionReport one = big;
    one.written = one.mailboxes = 1;
    QTest::newRow("one") << one << "Written: 1 message in 1 mailbox\nRGE file: " + one.packagePath
                         << "Kept: 1 message in 1 mailbox\nRGE file: " + one.packagePath;

    ConversionReport none = big;
    none.written = none.mailboxes = 0;
    QTest::newRow("nothing yet") << none << "Written: no messages\nRGE file: " + none.packagePath
                                 << "Kept: no messages\nRGE file: " + none.packagePath;

    ConversionReport troubled = one;
    troubled.skippedMessages
        = QStringList { QStringLiteral("/m/INBOX.mbox/Messages/7.emlx: not a regular file") };
    troubled.incompleteMessages = QStringList { QStringLiteral(
        "/m/INBOX.mbox/Messages/9.partial.emlx: parts left empty: 2 (no file)") };
    QTest::newRow("stopped after problems: they are named")
        << troubled << "Written: 1 message in 1 mailbox\nRGE file: " + one.packagePath
        << "Kept: 1 message in 1 mailbox\nRGE file: " + one.packagePath
            + "\n\n1 message could not be read and was left out.\n"
              "1 message was saved without an attachment that could not be found or read.\n"
            + troubled.skippedMessages[0] + "\n" + troubled.incompleteMessages[0];

    ConversionReport failed = big;
    failed.writeError = QStringLiteral("/out/X.rge/Mail/INBOX/INBOX.mbox: No space left on device");
    QTest::newRow("write error: the error, not a count")
        << failed << QString() << "The RGE file could not be written:\n" + failed.writeError;
}

void TestRunSummary::whatTheArchiveHolds()
{
    QFETCH(ConversionReport, report);
    QFETCH(QString, finished);
    QFETCH(QString, stopped);
    QCOMPARE(DescribeFinishedRun(report).informativeText, finished);
    QCOMPARE(DescribeAbortedRun(report), stopped);
}

// The mbox and Maildir outputs: the same reports, naming their own output,
// and never the Outlook 2011 import steps.
void TestRunSummary::foldersNameTheirFormat_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("files"); // as the texts name what was written
    QTest::addColumn<QString>("folder"); // as they name the output
    QTest::newRow("mbox") << int(OutputFormat::Mbox) << "mbox files"
                          << "mbox folder";
    QTest::newRow("Maildir") << int(OutputFormat::Maildir) << "Maildir folders"
                             << "Maildir folder";
}

void TestRunSummary::foldersNameTheirFormat()
{
    QFETCH(int, format);
    QFETCH(QString, files);
    QFETCH(QString, folder);
    const auto chosen = OutputFormat(format);

    ConversionReport clean;
    clean.packagePath = QStringLiteral("/home/anna/Desktop/Apple Mail");
    clean.total = clean.handled = clean.written = 3;
    clean.mailboxes = 2;
    FinishNotice notice = DescribeFinishedRun(clean, chosen);
    QCOMPARE(notice.text, "Conversion of selected Apple mail to " + files + " completed successfully.");
    QCOMPARE(notice.icon, QMessageBox::Information);
    QVERIFY(!notice.offersImportSteps);
    QCOMPARE(notice.informativeText,
        "Written: 3 messages in 2 mailboxes\n" + folder + ": /home/anna/Desktop/Apple Mail");
    QCOMPARE(DescribeAbortedRun(clean, chosen),
        "Kept: 3 messages in 2 mailboxes\n" + folder + ": /home/anna/Desktop/Apple Mail");

    ConversionReport troubled = clean;
    troubled.skippedMessages = QStringList { QStringLiteral("/m/1.emlx: Permission denied") };
    notice = DescribeFinishedRun(troubled, chosen);
    QCOMPARE(notice.text,
        "Conversion of selected Apple mail to " + files
            + " finished, but not every message could be converted:\n"
              "1 message could not be read and was left out.\n\n/m/1.emlx: Permission denied");
    QCOMPARE(notice.icon, QMessageBox::Warning);
    QVERIFY(!notice.offersImportSteps);

    ConversionReport failed = clean;
    failed.writeError = QStringLiteral("/home/anna/Desktop/Apple Mail/INBOX.mbox: No space left on device");
    notice = DescribeFinishedRun(failed, chosen);
    QCOMPARE(notice.text,
        "The conversion stopped because the " + folder + " could not be written:\n" + failed.writeError);
    QCOMPARE(notice.icon, QMessageBox::Critical);
    QVERIFY(!notice.offersImportSteps);
    QCOMPARE(
        DescribeAbortedRun(failed, chosen), "The " + folder + " could not be written:\n" + failed.writeError);
}

QTEST_MAIN(TestRunSummary)
#include "tst_runsummary.moc"
