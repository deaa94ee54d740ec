// The Help menu's actions: which text goes where, with and without a known
// browser. Nothing real opens: the platform seams record every request.

#include "DefaultBrowser.h"
#include "FakeTool.h"
#include "HelpActions.h"
#include "LinksFixture.h"
#include "MessageBox.h"
#include "OpenFailure.h"
#include "OpenRecorder.h"
#include "ResourcePaths.h"

#include <QTemporaryDir>
#include <QTest>

#include <functional>

using Action = std::function<void()>;
// Lets a test table hold a std::function as a column, which both data functions below rely on.
Q_DECLARE_METATYPE(Action)

namespace {

const QString Resources = QStringLiteral("/Applications/Mailferry.app/Contents/Resources");

// The tests pick expected values by position, for example Links.at(3) for KBLink, so a new entry
// belongs at the end.
const LinkEntries Links = {
    { "EmailToSupport", "support@orvane.example" },
    { "ViewSupportLink", "https://orvane.example/support/" },
    { "SubmitEnquiryLink", "https://orvane.example/enquiry?product=mailferry&lang=en" },
    { "KBLink", "https://orvane.example/kb/" },
};

} // namespace

// Each test sets DefaultBrowserName, runs an action and looks at what the recorder or the message
// box history received. The actions take their input from globals and the links file, which init()
// sets afresh before every test and row, so a test may change or delete them without putting them
// back.
class TestHelpActions : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void opensWhereExpected_data();
    void opensWhereExpected();
    void browserNameWithBlankIsOneArgument();
    void missingLinksFile();
    void editedLinkOpensAtNextAction();
    void failedOpeningIsReported_data();
    void failedOpeningIsReported();
    void openerFailingLaterIsReported();

private:
    // Shared by all tests of the run; only the links file in it is written again each time.
    QTemporaryDir m_dir;
};

void TestHelpActions::init()
{
    ResourcesPath = Resources;
    LinksFilePath = m_dir.filePath(QStringLiteral("MailferryLink.plist"));
    QVERIFY(writeLinksFile(LinksFilePath, Links));
    DefaultBrowserName.clear();
    MessageBox::clearHistory();
}

void TestHelpActions::opensWhereExpected_data()
{
    QTest::addColumn<Action>("action");
    QTest::addColumn<QString>("browser");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("throughBrowser"); // else through the system's URL opener

    const QString help = "file://" + Resources + "/help/Apple_Mail_converter.htm";
    const QString eula = "file://" + Resources + "/Eula.pdf";
    const QString enquiry = Links.at(2).second;
    // Five actions, each tried with and without a browser, give ten rows; the two mail rows below
    // make twelve.
    const struct
    {
        const char *name;
        Action action;
        QString expected;
    } actions[] = {
        { "help topics", HelpActions::OpenHelp, help },
        { "licence agreement", HelpActions::OnLicenseAgreement, eula },
        { "support section", HelpActions::OnViewSupport, Links.at(1).second },
        { "enquiry", HelpActions::OnGenerateTicket, enquiry },
        { "knowledge base", HelpActions::OnKnowledgeBase, Links.at(3).second },
    };
    for (const auto &row : actions) {
        QTest::addRow("%s, no browser", row.name) << row.action << QString() << row.expected << false;
        QTest::addRow("%s, known browser", row.name) << row.action << "firefox" << row.expected << true;
    }
    // Mail never goes to the browser.
    const QString mail = QStringLiteral("mailto:support@orvane.example");
    // The data stream stores a value under the type it is given, which must match the column. The
    // table above already holds Action values, while a bare function has to be converted here.
    QTest::newRow("mail, no browser") << Action(HelpActions::OnEmailSupport) << QString() << mail << false;
    QTest::newRow("mail, known browser") << Action(HelpActions::OnEmailSupport) << "firefox" << mail << false;
}

void TestHelpActions::opensWhereExpected()
{
    QFETCH(Action, action);
    QFETCH(QString, browser);
    QFETCH(QString, expected);
    QFETCH(bool, throughBrowser);

    // Must exist before the action runs and outlive it, as it takes the requests that would
    // otherwise reach the system.
    OpenRecorder recorder;
    DefaultBrowserName = browser;
    action();

    // Just one route may be used, and just once: the other list has to be empty. The browser gets
    // the text as a plain argument, the system opener gets it as a QUrl.
    if (throughBrowser) {
        QVERIFY(recorder.urls.isEmpty());
        QCOMPARE(recorder.starts.size(), 1);
        QCOMPARE(recorder.starts.at(0).program, browser);
        QCOMPARE(recorder.starts.at(0).arguments, QStringList { expected });
    } else {
        QVERIFY(recorder.starts.isEmpty());
        QCOMPARE(recorder.urls, QList<QUrl> { QUrl(expected) });
    }
}

void TestHelpActions::browserNameWithBlankIsOneArgument()
{
    // A bundle in a folder with a blank, and a browser whose name has one:
    // both reach the program start whole, with no shell to split them.
    ResourcesPath = QStringLiteral("/Volumes/Work Disk/Mailferry.app/Contents/Resources");
    DefaultBrowserName = QStringLiteral("Google Chrome");
    OpenRecorder recorder;
    HelpActions::OpenHelp();

    QCOMPARE(recorder.starts.size(), 1);
    QCOMPARE(recorder.starts.at(0).program, QStringLiteral("Google Chrome"));
    QCOMPARE(recorder.starts.at(0).arguments,
        QStringList {
            "file:///Volumes/Work Disk/Mailferry.app/Contents/Resources/help/Apple_Mail_converter.htm" });
}

void TestHelpActions::missingLinksFile()
{
    // init() has just written the file, so a failed removal would mean that the test is not
    // checking a missing file.
    QVERIFY(QFile::remove(LinksFilePath));
    OpenRecorder recorder;

    // The missing address counts as empty, yet the mail program is still asked for, with a bare
    // "mailto:".
    HelpActions::OnEmailSupport();
    QCOMPARE(recorder.urls, QList<QUrl> { QUrl(QStringLiteral("mailto:")) });

    // Without a browser an empty link opens nothing, and the user is told why.
    recorder.clear();
    // One answer for each of the three actions that follow. The count of three below also shows
    // that the mail request above brought up no box, because the history was last cleared in
    // init().
    for (int box = 0; box < 3; ++box)
        MessageBox::setNextAnswer(QMessageBox::Ok);
    HelpActions::OnViewSupport();
    HelpActions::OnGenerateTicket();
    HelpActions::OnKnowledgeBase();
    QVERIFY(recorder.urls.isEmpty());
    QVERIFY(recorder.starts.isEmpty());
    const QStringList shown = MessageBox::shownTexts();
    QCOMPARE(shown.size(), 3);
    QVERIFY2(shown.at(0).contains("MailferryLink.plist"), qPrintable(shown.at(0)));

    // With a browser known, the empty link is still passed on: the list holds one empty argument,
    // which is not the same as an empty list.
    DefaultBrowserName = QStringLiteral("firefox");
    HelpActions::OnKnowledgeBase();
    QCOMPARE(recorder.starts.size(), 1);
    QCOMPARE(recorder.starts.at(0).arguments, QStringList { QString() });
}

// The links file is read again for each action and not kept from the first one. The same action
// runs twice with the file rewritten in between, and the second start must carry the new address.
void TestHelpActions::editedLinkOpensAtNextAction()
{
    DefaultBrowserName = QStringLiteral("firefox");
    OpenRecorder recorder;
    HelpActions::OnViewSupport();
    QVERIFY(writeLinksFile(LinksFilePath, { { "ViewSupportLink", "https://orvane.example/help/" } }));
    HelpActions::OnViewSupport();

    QCOMPARE(recorder.starts.size(), 2);
    QCOMPARE(recorder.starts.at(0).arguments, QStringList { "https://orvane.example/support/" });
    QCOMPARE(recorder.starts.at(1).arguments, QStringList { "https://orvane.example/help/" });
}

void TestHelpActions::failedOpeningIsReported_data()
{
    QTest::addColumn<Action>("action");
    QTest::addColumn<QString>("browser");
    QTest::addColumn<QString>("says");
    QTest::addColumn<QString>("shows"); // the address or path to open by hand

    const QString help = Resources + "/help/Apple_Mail_converter.htm";
    QTest::newRow("help, no browser")
        << Action(HelpActions::OpenHelp) << QString() << "The document could not be opened." << help;
    QTest::newRow("help, browser gone") << Action(HelpActions::OpenHelp) << "firefox"
                                        << "The document could not be opened." << help;
    QTest::newRow("agreement") << Action(HelpActions::OnLicenseAgreement) << QString()
                               << "The document could not be opened." << Resources + "/Eula.pdf";
    QTest::newRow("support page") << Action(HelpActions::OnViewSupport) << "firefox"
                                  << "The page could not be opened." << Links.at(1).second;
    // The known browser makes no difference here: mail goes through the system's opener, and the
    // message speaks of a mail program.
    QTest::newRow("support mail") << Action(HelpActions::OnEmailSupport) << "firefox"
                                  << "No mail program could be started" << Links.at(0).second;
}

void TestHelpActions::failedOpeningIsReported()
{
    QFETCH(Action, action);
    QFETCH(QString, browser);
    QFETCH(QString, says);
    QFETCH(QString, shows);

    OpenRecorder recorder;
    // Makes the requests fail, whether they go to the browser or to the system's opener.
    recorder.opens = false;
    DefaultBrowserName = browser;
    MessageBox::setNextAnswer(QMessageBox::Ok);
    action();

    const QStringList shown = MessageBox::shownTexts();
    // One failure means one box, even when a known browser was the one that failed.
    QCOMPARE(shown.size(), 1);
    QVERIFY2(shown.at(0).contains(says), qPrintable(shown.at(0)));
    // The address stands on a line of its own, whole, to be selected.
    QVERIFY2(shown.at(0).split(u'\n').contains(shows), qPrintable(shown.at(0)));
}

// The real opener: xdg-open starts, then finds no program for the page.
void TestHelpActions::openerFailingLaterIsReported()
{
    // No recorder in this test, so a process really starts. The fake xdg-open begins normally and
    // then ends with exit code 3, a failure that shows only after the action has returned.
    QTemporaryDir bin;
    FakeTool::write(bin.path(), "xdg-open", "exit 3\n");
    {
        // The changed path is needed only while the program is being started, so it ends with this
        // block, before the wait for the result. The answer set inside stays ready for the box
        // that comes later.
        FakeTool::Environment environment;
        environment.onlyFakesOnPath(bin.path());
        MessageBox::setNextAnswer(QMessageBox::Ok);
        HelpActions::OnKnowledgeBase();
    }

    QVERIFY(MessageBox::shownTexts().isEmpty()); // it started; its verdict comes later
    // Waiting this way keeps the event loop running, so that the program's end can be noticed and
    // the box shown.
    QTRY_COMPARE(MessageBox::shownTexts().size(), 1);
    QVERIFY(MessageBox::shownTexts().at(0).endsWith("\n" + Links.at(3).second));
}

QTEST_MAIN(TestHelpActions)
#include "tst_helpactions.moc"
