// What the end of a run tells the user, for every kind of report.
#include "RunSummary.h"

#include <QtTest>

// Hands hand-built ConversionReport values to the functions that word the end-of-run boxes and
// compares what comes back with expected text. Each slot ending in _data fills a table first, and
// Qt Test then runs its partner once per row, which fetches the columns by name. No run, window or
// file is involved, so the paths in the reports need not exist. Most reports are copies of an
// earlier one with a few fields changed, so editing a base report changes the rows built from it
// as well. The first table looks for fragments, while the others compare whole strings, line
// breaks included.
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
    void uploadsNameTheAccount_data();
    void uploadsNameTheAccount();
};

// Rows for the call that names no format, which the expected texts show to be the RGE one. A row
// lists fragments that must appear and fragments that must not, so wording outside them can change
// without breaking it.
void TestRunSummary::notices_data()
{
    QTest::addColumn<ConversionReport>("report");
    // The icon travels as an int, and the test casts the notice's icon the same way before
    // comparing.
    QTest::addColumn<int>("icon");
    QTest::addColumn<bool>("offersSteps");
    QTest::addColumn<QStringList>("says");
    QTest::addColumn<QStringList>("neverSays");

    // Used whole in the rows that count as a success. The other rows forbid just the word
    // "successfully", so a reworded success sentence would still be caught there.
    const QString success = QStringLiteral("Conversion of selected Apple mail to Outlook 2011 completed "
                                           "successfully. Click 'Yes' button to view steps "
                                           "of importing converted file into Outlook 2011.");

    // The base for most rows below: 4 messages found, handled and written, with each problem list
    // empty. Even this case expects the Warning icon and the offer of import steps.
    ConversionReport clean;
    clean.total = clean.handled = clean.written = 4;
    QTest::newRow("clean") << clean << int(QMessageBox::Warning) << true << QStringList { success }
                           << QStringList();

    ConversionReport feed = clean;
    // Only this counter differs from the clean report, and the expected notice is the same, so
    // feed messages must not turn a success into a problem.
    feed.feedMessages = 2;
    QTest::newRow("feed messages are no problem")
        << feed << int(QMessageBox::Warning) << true << QStringList { success } << QStringList();

    // The counters stay at 4, so the 1 and the 2 in the expected sentences come from the lengths
    // of the two lists. One entry also checks the singular "1 message", two entries the plural "2
    // messages were".
    ConversionReport skipped = clean;
    skipped.skippedMessages = QStringList { QStringLiteral("/m/1.emlx: Permission denied") };
    skipped.incompleteMessages = QStringList { QStringLiteral("/m/2.partial.emlx: parts left empty: 2 (...)"),
        QStringLiteral("/m/3.partial.emlx (part files ...)") };
    // Problems with single messages take away the word "successfully" but not the import steps,
    // because an archive was still written.
    QTest::newRow("skipped and incomplete")
        << skipped << int(QMessageBox::Warning) << true
        << QStringList { QStringLiteral("1 message could not be read and was left out."),
               QStringLiteral("2 messages were saved without attachments that could not be found or read."),
               QStringLiteral("/m/1.emlx: Permission denied"), QStringLiteral("Click 'Yes' button") }
        << QStringList { QStringLiteral("successfully") };

    ConversionReport many = clean;
    // Makes eight entries, /m/0.emlx to /m/7.emlx. Five are shown, 0 to 4, and the rest become
    // "and 3 more" (8 - 5), so /m/4.emlx must appear and /m/5.emlx must not. The sentence above
    // the list still gives the full count of 8.
    for (int i = 0; i < 8; ++i)
        many.skippedMessages.append(QStringLiteral("/m/%1.emlx: Input/output error").arg(i));
    QTest::newRow("long lists are cut")
        << many << int(QMessageBox::Warning) << true
        << QStringList { QStringLiteral("8 messages could not be read"), QStringLiteral("/m/4.emlx"),
               QStringLiteral("\u2026 and 3 more") }
        << QStringList { QStringLiteral("/m/5.emlx"), QStringLiteral("successfully") };

    // A file without a message has its own list and its own sentence, apart from the unreadable
    // ones, but it also rules out "successfully".
    ConversionReport empty = clean;
    empty.emptyMessages = QStringList { QStringLiteral("/m/4.emlx: holds no message") };
    QTest::newRow("a file that holds no message")
        << empty << int(QMessageBox::Warning) << true
        << QStringList { QStringLiteral("1 message file holds no message and was not written."),
               QStringLiteral("/m/4.emlx: holds no message") }
        << QStringList { QStringLiteral("successfully") };

    ConversionReport passedOver = clean;
    passedOver.passedOver = QStringList { QStringLiteral("/m/5.partial.emlx: passed over: ...") };
    // The same entry is added twice on purpose: the expected text says 2 partial copies, so
    // entries are counted as they stand, without removing duplicates.
    passedOver.passedOver.append(passedOver.passedOver.first());
    // The whole success sentence is expected together with the count, so passed-over copies are
    // mentioned without making the run a problem.
    QTest::newRow("partial copies beside whole ones are no problem")
        << passedOver << int(QMessageBox::Warning) << true
        << QStringList { success,
               QStringLiteral(
                   "Passed over: 2 partial copies of messages whose whole copies are beside them.") }
        << QStringList();

    // The path that failed is the new archive's hidden one; the earlier archive is untouched.
    ConversionReport unwritable = clean;
    unwritable.outputPath = QStringLiteral("/out/Mail.rge");
    // Selects the sentence saying that the earlier file is unchanged. It names outputPath, while
    // the error names the hidden path where writing failed.
    unwritable.earlierOutput = true;
    unwritable.writeError
        = QStringLiteral("/out/.Mail.rge.mailferry-Ab12Cd/Mail/INBOX/INBOX.mbox: No space left on device");
    // Skipped messages are present too, so the row shows that a write error decides the outcome:
    // Critical instead of Warning, and no import steps although the skipped row above offers them.
    unwritable.skippedMessages = skipped.skippedMessages;
    QTest::newRow("archive not written")
        << unwritable << int(QMessageBox::Critical) << false
        << QStringList { QStringLiteral("could not be written"), unwritable.writeError,
               QStringLiteral("The earlier RGE file /out/Mail.rge is unchanged.") }
        << QStringList { QStringLiteral("successfully"), QStringLiteral("Click 'Yes'") };

    // Built from a default report, not from the clean one, since a refused folder leads to no
    // counts at all. The refusal text must be shown word for word, with a Warning icon and no
    // import steps.
    ConversionReport refused;
    refused.refusal = QStringLiteral("The mail folder \"/gone\" does not exist.");
    QTest::newRow("folder refused by the worker")
        << refused << int(QMessageBox::Warning) << false << QStringList { refused.refusal }
        << QStringList { QStringLiteral("successfully") };
}

// Checks one report against its icon, its offer of import steps and both lists of fragments.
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
    // Both parts of the box are searched as one string, so a fragment may move from the main text
    // to the informative text without failing, and a forbidden one is found in either.
    const QString shown = notice.text + QLatin1Char('\n') + notice.informativeText;
    // On failure the whole shown text is printed, since a bare "false" would not tell which
    // wording came out.
    for (const QString &part : says)
        QVERIFY2(shown.contains(part), qPrintable(shown));
    for (const QString &part : neverSays)
        QVERIFY2(!shown.contains(part), qPrintable(shown));
}

// The informative text of the end-of-run boxes: counts and the package path.
void TestRunSummary::whatTheArchiveHolds_data()
{
    // Each report is described twice: "finished" is the informative text after a run that reached
    // its end, "stopped" the full text after an aborted one. Both are compared exactly.
    QTest::addColumn<ConversionReport>("report");
    QTest::addColumn<QString>("finished");
    QTest::addColumn<QString>("stopped");

    ConversionReport big;
    big.outputPath = QStringLiteral("/home/anna/Desktop/Main Identity.rge");
    // A count of 20000 must come out as "20,000", which checks the digit grouping.
    big.total = big.handled = big.written = 20000;
    big.mailboxes = 14;
    QTest::newRow("many") << big << "Written: 20,000 messages in 14 mailboxes\nRGE file: " + big.outputPath
                          << "Kept: 20,000 messages in 14 mailboxes\nRGE file: " + big.outputPath;

    ConversionReport one = big;
    // total and handled stay at 20000 while written drops to 1, so a text that counted the wrong
    // field would fail here. Both nouns must turn singular.
    one.written = one.mailboxes = 1;
    QTest::newRow("one") << one << "Written: 1 message in 1 mailbox\nRGE file: " + one.outputPath
                         << "Kept: 1 message in 1 mailbox\nRGE file: " + one.outputPath;

    ConversionReport none = big;
    // With nothing written the text is "no messages" and the mailbox part disappears, instead of
    // "0 messages in 0 mailboxes". The output path is still named.
    none.written = none.mailboxes = 0;
    QTest::newRow("nothing yet") << none << "Written: no messages\nRGE file: " + none.outputPath
                                 << "Kept: no messages\nRGE file: " + none.outputPath;

    // The finished text stays the plain count, because after a full run the problems belong in the
    // notice's main text. The stopped text has to carry them itself: first the counted sentences,
    // then the entries, skipped before incomplete.
    ConversionReport troubled = one;
    troubled.skippedMessages
        = QStringList { QStringLiteral("/m/INBOX.mbox/Messages/7.emlx: not a regular file") };
    // The entry speaks of 2 empty parts but is one message, so the expected sentence says "1
    // message was saved without an attachment".
    troubled.incompleteMessages = QStringList { QStringLiteral(
        "/m/INBOX.mbox/Messages/9.partial.emlx: parts left empty: 2 (no file)") };
    QTest::newRow("stopped after problems: they are named")
        << troubled << "Written: 1 message in 1 mailbox\nRGE file: " + one.outputPath
        << "Kept: 1 message in 1 mailbox\nRGE file: " + one.outputPath
            + "\n\n1 message could not be read and was left out.\n"
              "1 message was saved without an attachment that could not be found or read.\n"
            + troubled.skippedMessages[0] + "\n" + troubled.incompleteMessages[0];

    // The counters still say 20,000 messages in 14 mailboxes, yet neither expected text may show
    // them, because the unfinished archive that held those messages is removed.
    ConversionReport failed = big;
    failed.writeError
        = QStringLiteral("/out/.X.rge.mailferry-Ab12Cd/Mail/INBOX/INBOX.mbox: No space left on device");
    failed.earlierOutput = true;
    // Shared by both expected texts. The finished one is just this, as the error itself goes in
    // the notice's main text, while the stopped one puts the error in front.
    const QString kept = "The earlier RGE file " + failed.outputPath
        + " is unchanged. The unfinished new one, built beside it under a hidden name, was removed.";
    QTest::newRow("write error: the error and what was kept, not a count")
        << failed << kept << "The RGE file could not be written:\n" + failed.writeError + "\n\n" + kept;
}

// Compares both descriptions exactly, so spacing, line breaks and the order of the parts are fixed
// by the table.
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
    // The format is stored as an int and turned back into an OutputFormat in the test.
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("files"); // as the texts name what was written
    QTest::addColumn<QString>("folder"); // as they name the output
    // The two names differ in number and use: "files" completes the sentence on what the mail was
    // converted to, "folder" labels the path and is the subject in the failure texts.
    QTest::newRow("mbox") << int(OutputFormat::Mbox) << "mbox files"
                          << "mbox folder";
    QTest::newRow("Maildir") << int(OutputFormat::Maildir) << "Maildir folders"
                             << "Maildir folder";
}

// Each row supplies only a format and its two names. The clean, troubled and failed reports are
// built here, so both formats go through the same three outcomes with the same numbers.
void TestRunSummary::foldersNameTheirFormat()
{
    QFETCH(int, format);
    QFETCH(QString, files);
    QFETCH(QString, folder);
    const auto chosen = OutputFormat(format);

    ConversionReport clean;
    clean.outputPath = QStringLiteral("/home/anna/Desktop/Apple Mail");
    clean.total = clean.handled = clean.written = 3;
    clean.mailboxes = 2;
    FinishNotice notice = DescribeFinishedRun(clean, chosen);
    QCOMPARE(notice.text, "Conversion of selected Apple mail to " + files + " completed successfully.");
    // Here a clean run gets the Information icon and no import steps, unlike the default format,
    // whose clean row expects Warning and an offer.
    QCOMPARE(notice.icon, QMessageBox::Information);
    QVERIFY(!notice.offersImportSteps);
    QCOMPARE(notice.informativeText,
        "Written: 3 messages in 2 mailboxes\n" + folder + ": /home/anna/Desktop/Apple Mail");
    QCOMPARE(DescribeAbortedRun(clean, chosen),
        "Kept: 3 messages in 2 mailboxes\n" + folder + ": /home/anna/Desktop/Apple Mail");

    // Adds one skipped message to the clean report. The whole main text is compared, so the
    // counted sentence, the blank line and the entry must come in that order.
    ConversionReport troubled = clean;
    troubled.skippedMessages = QStringList { QStringLiteral("/m/1.emlx: Permission denied") };
    notice = DescribeFinishedRun(troubled, chosen);
    QCOMPARE(notice.text,
        "Conversion of selected Apple mail to " + files
            + " finished, but not every message could be converted:\n"
              "1 message could not be read and was left out.\n\n/m/1.emlx: Permission denied");
    QCOMPARE(notice.icon, QMessageBox::Warning);
    QVERIFY(!notice.offersImportSteps);

    // Copied from clean, not from troubled, so the text holds the write error alone. earlierOutput
    // is not set here.
    ConversionReport failed = clean;
    failed.writeError = QStringLiteral(
        "/home/anna/Desktop/.Apple Mail.mailferry-Ab12Cd/INBOX.mbox: No space left on device");
    notice = DescribeFinishedRun(failed, chosen);
    QCOMPARE(notice.text,
        "The conversion stopped because the " + folder + " could not be written:\n" + failed.writeError);
    QCOMPARE(notice.icon, QMessageBox::Critical);
    QVERIFY(!notice.offersImportSteps);
    // The counterpart of the "earlier file is unchanged" sentence: with no earlier output, the
    // text must say that nothing was put at the chosen path.
    const QString nothingLeft = "The unfinished " + folder
        + ", built under a hidden name, was removed: nothing was put at /home/anna/Desktop/Apple Mail.";
    QCOMPARE(notice.informativeText, nothingLeft);
    // The stopped text is the error and the closing sentence in one string, where the finished
    // notice splits them between its main and informative texts.
    QCOMPARE(DescribeAbortedRun(failed, chosen),
        "The " + folder + " could not be written:\n" + failed.writeError + "\n\n" + nothingLeft);
}

// An upload: the account where the others name a folder, the server's
// words, and after a failure or Stop how far it got.
void TestRunSummary::uploadsNameTheAccount_data()
{
    QTest::addColumn<ConversionReport>("report");
    // Chooses which function the test calls, and with it which of the other columns are read.
    QTest::addColumn<bool>("stopped"); // the box after Stop, else the end of the run
    QTest::addColumn<int>("icon");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("informativeText");
    // Kept as a column of its own and put into the report by the test, so it shows beside the
    // expected numbers.
    QTest::addColumn<uint>("alreadyThere"); // of the messages written, found on the server

    const QString account = QStringLiteral("anna@example.org on mail.example.org");
    ConversionReport clean;
    // For an upload outputPath holds the account description instead of a path, and the texts
    // label it "Mail account".
    clean.outputPath = account;
    clean.total = clean.handled = clean.written = 4;
    clean.mailboxes = 2;
    QTest::newRow("uploaded") << clean << false << int(QMessageBox::Information)
                              << "Upload of selected Apple mail to the mail account completed successfully."
                              << "Uploaded: 4 messages in 2 mailboxes\nMail account: " + account << 0u;

    // 3 of 4 were written before the error, so the expected text takes "3 of 4" from written and
    // total and leaves out the mailbox count. The server's notice follows the error after a blank
    // line.
    ConversionReport full = clean;
    full.written = 3;
    full.writeError = QStringLiteral("APPEND: the server said \"[OVERQUOTA] Quota exceeded\"");
    full.notices = QStringList { QStringLiteral("Your mailbox is almost full") };
    QTest::newRow("quota, with an alert")
        << full << false << int(QMessageBox::Critical)
        << "The upload to the mail account stopped:\nAPPEND: the server said \"[OVERQUOTA] Quota "
           "exceeded\"\n\nThe server says: Your mailbox is almost full"
        << "Mail account: " + account
            + "\n\n3 of 4 messages are in the account. They stay in the account; Convert again uploads only "
              "the rest."
        << 0u;

    // written is still 4, copied from the clean report, so the text says both "Uploaded: 4
    // messages" and "1 message could not be read". The two come from different fields and are not
    // reconciled.
    ConversionReport refused = clean;
    refused.skippedMessages
        = QStringList { QStringLiteral("/m/2.emlx: the server refused it: [TOOBIG] Message too large") };
    QTest::newRow("a message refused")
        << refused << false << int(QMessageBox::Warning)
        << "Upload of selected Apple mail to the mail account finished, but not every message could be "
           "uploaded:\n1 message could not be read and was left out.\n\n/m/2.emlx: the server refused it: "
           "[TOOBIG] Message too large"
        << "Uploaded: 4 messages in 2 mailboxes\nMail account: " + account << 0u;

    // The 0 and the empty string in the icon and text columns only fill the row, since the test
    // returns before reading them when "stopped" is true.
    ConversionReport stopped = clean;
    stopped.written = 1;
    stopped.mailboxes = 1;
    stopped.aborted = true;
    QTest::newRow("stopped") << stopped << true << 0 << QString()
                             << "Uploaded: 1 message in 1 mailbox\nMail account: " + account
            + "\nThey stay in the account; Convert again uploads only the rest."
                             << 0u;

    // Starts from the stopped report and adds an error. The error then leads the text, and "1 of 4
    // messages are in the account" takes the place of the "Uploaded:" line.
    ConversionReport bye = stopped;
    bye.writeError = QStringLiteral("The server mail.example.org ended the session: Shutting down");
    QTest::newRow("server ended it after Stop") << bye << true << 0 << QString()
                                                << "The upload to the mail account stopped:\n"
            + bye.writeError + "\n\nMail account: " + account
            + "\n\n1 of 4 messages are in the account. They stay in the account; Convert again uploads only "
              "the rest." << 0u;

    // A second run of the same store: most were there from the first one.
    ConversionReport resumed = clean;
    // written counts the messages already on the server too: 3000 written less 1792 found there
    // gives the 1,208 uploaded now. The mailbox count moves to the front, as it covers both
    // groups.
    resumed.total = resumed.handled = resumed.written = 3000;
    resumed.mailboxes = 12;
    QTest::newRow("resumed") << resumed << false << int(QMessageBox::Information)
                             << "Upload of selected Apple mail to the mail account completed successfully."
                             << "In 12 mailboxes: uploaded 1,208 messages now, 1,792 were already on the "
                                "server\nMail account: "
            + account << 1792u;
    // Here 1001 written less 1000 already there leaves 1, which checks the singular "1 message
    // now" beside the plural "1,000 were". The stop adds its own closing line.
    ConversionReport resumedStop = resumed;
    resumedStop.aborted = true;
    resumedStop.written = 1001;
    QTest::newRow("resumed, then stopped")
        << resumedStop << true << 0 << QString()
        << "In 12 mailboxes: uploaded 1 message now, 1,000 were already on the server\nMail account: "
            + account + "\nThey stay in the account; Convert again uploads only the rest."
        << 1000u;
}

// Runs one row through either the stopped or the finished description. Uploads have functions of
// their own here, which take no output format.
void TestRunSummary::uploadsNameTheAccount()
{
    QFETCH(ConversionReport, report);
    QFETCH(bool, stopped);
    QFETCH(int, icon);
    QFETCH(QString, text);
    QFETCH(QString, informativeText);
    QFETCH(uint, alreadyThere);
    // QFETCH makes a local copy of the row's value, so changing the report here leaves the table
    // as it was.
    report.alreadyThere = alreadyThere;
    if (stopped) {
        // This text takes no report, so it must be the same for each stopped row, however much was
        // uploaded.
        QCOMPARE(AbortedUploadText(), "Upload stopped. What was uploaded stays in the mail account.");
        QCOMPARE(DescribeAbortedUpload(report), informativeText);
        // The checks below concern the finished notice, and a stopped row has no real values for
        // them.
        return;
    }
    const FinishNotice notice = DescribeFinishedUpload(report);
    QCOMPARE(notice.text, text);
    QCOMPARE(notice.informativeText, informativeText);
    QCOMPARE(int(notice.icon), icon);
    QVERIFY(!notice.offersImportSteps);
}

// Supplies main() for this test program. The moc include after it is needed because the Q_OBJECT
// class is declared in a .cpp file.
QTEST_MAIN(TestRunSummary)
#include "tst_runsummary.moc"
