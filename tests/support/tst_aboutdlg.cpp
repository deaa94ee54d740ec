// The About dialog: contact rows and links from a links file, the two ways a
// link opens, and the system information. Clicks are real mouse clicks on the
// labels; the platform seams and Qt's URL handlers catch whatever would open.

#include "AboutDlg.h"
#include "DefaultBrowser.h"
#include "HelpActions.h"
#include "LinksFixture.h"
#include "MailferryVersion.h"
#include "OpenRecorder.h"
#include "Platform.h"
#include "ResourcePaths.h"

#include <QDesktopServices>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>

namespace {

// The complete set that init() writes before each test. Each link needs two entries, a caption and
// a target, and tests take single keys away with without(). The sales address is stored bare; the
// dialog is expected to put mailto: in front of it.
const LinkEntries FullLinks = {
    { "ReachUsName1", "Sales (US)" },
    { "ReachUsNo1", "+1 415 555 0142" },
    { "ReachUsName2", "Support (US)" },
    { "ReachUsNo2", "+1 415 555 0187" },
    { "ReachUsName3", "Sales (UK)" },
    { "ReachUsNo3", "+44 20 7946 0321" },
    { "ReachUsName4", "Support (UK)" },
    { "ReachUsNo4", "+44 20 7946 0958" },
    { "ReachUsName5", "Australia" },
    { "ReachUsNo5", "+61 3 5550 4127" },
    { "ReachUsName6", "Fax" },
    { "ReachUsNo6", "+1 415 555 0199" },
    { "SkypeID", "Skype" },
    { "SkypeLink", "orvane.support" },
    { "ContactSalesName", "Contact Sales" },
    { "ContactSalesLink", "sales@orvane.example" },
    { "WebsiteName", "Website" },
    { "WebsiteLink", "https://orvane.example/" },
    { "SubmitEnquiryName", "Enquiry" },
    { "SubmitEnquiryLink", "https://orvane.example/enquiry?p=mf&lang=en" },
    { "KBName", "Knowledge Base" },
    { "KBLink", "https://orvane.example/kb/" },
};

// Returns a reduced copy in the same order and leaves FullLinks untouched.
LinkEntries without(const QStringList &keys)
{
    LinkEntries entries;
    for (const auto &entry : FullLinks)
        if (!keys.contains(entry.first))
            entries.append(entry);
    return entries;
}

// The form's sizes are Mac OS X points; elsewhere the dialog applies them as
// pixels, so either stands for the size the form asked for.
int formSize(const QFont &font)
{
    // Qt returns -1 from pointSize() when a font was sized in pixels, so a positive value shows
    // which unit was used.
    return font.pointSize() > 0 ? font.pointSize() : font.pixelSize();
}

// A link label holds nothing but its anchor, so its first pixels are the link.
void clickLink(QLabel *label)
{
    QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(3, label->height() / 2));
}

} // namespace

// Catches anything that would reach Qt's own URL opener: every link goes
// through the platform seams instead.
class UrlCatcher : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> urls;

public slots:
    // Has to be a slot, because QDesktopServices calls its handler by name through the
    // meta-object.
    void openUrl(const QUrl &url) { urls.append(url); }
};

// The dialog takes its input from two globals, LinksFilePath and DefaultBrowserName, so a test
// must set them before it creates the dialog. An OpenRecorder has to be alive while links are
// clicked, or the clicks would reach the real opener or start a program.
class TestAboutDlg : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void contactRows();
    void linksWithoutKnownBrowser();
    void linksWithKnownBrowser();
    void linksByKeyboard();
    void missingValueHidesLink_data();
    void missingValueHidesLink();
    void captionShowsAsWritten();
    void noLinksFile();
    void textFitsItsLabel();
    void systemInformation();
    void eachOpeningIsANewDialog();

private:
    QTemporaryDir m_dir;
    // Should stay empty in the tests that look at it. An entry means that a label opened a link by
    // itself, past the platform seams.
    UrlCatcher m_catcher;
};

void TestAboutDlg::initTestCase()
{
    for (const char *scheme : { "http", "https", "mailto", "file" })
        QDesktopServices::setUrlHandler(QLatin1String(scheme), &m_catcher, "openUrl");
    // Points the dialog at a file in the temporary folder, which tests may overwrite or delete
    // freely.
    LinksFilePath = m_dir.filePath(QStringLiteral("MailferryLink.plist"));
}

// The handlers refer to m_catcher, so they are taken out while it still exists.
void TestAboutDlg::cleanupTestCase()
{
    for (const char *scheme : { "http", "https", "mailto", "file" })
        QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
}

// Tests rewrite or delete the links file and leave a browser name behind, so both are put back
// before each test, not after.
void TestAboutDlg::init()
{
    QVERIFY(writeLinksFile(LinksFilePath, FullLinks));
    DefaultBrowserName.clear();
    m_catcher.urls.clear();
}

void TestAboutDlg::contactRows()
{
    AboutDlg dialog;
    // Samples the first, a middle and the last of the six contact rows, plus the Skype row, to
    // catch captions and numbers assigned to the wrong row.
    const QList<QPair<QLabel *, QString>> rows = {
        { dialog.ReachLabel1, "Sales (US)" },
        { dialog.ReachNo1, "+1 415 555 0142" },
        { dialog.ReachLabel4, "Support (UK)" },
        { dialog.ReachNo4, "+44 20 7946 0958" },
        { dialog.ReachLabel6, "Fax" },
        { dialog.ReachNo6, "+1 415 555 0199" },
        { dialog.SkypeLabel, "Skype" },
        { dialog.SkypeNo, "orvane.support" },
    };
    for (const auto &[label, text] : rows) {
        QCOMPARE(label->text(), text);
        QCOMPARE(label->font().family(), QStringLiteral("Lucida Grande"));
        QCOMPARE(formSize(label->font()), 10);
    }
}

// init() has cleared the browser name, so each link must go to the URL opener and none may start a
// program.
void TestAboutDlg::linksWithoutKnownBrowser()
{
    OpenRecorder recorder;
    AboutDlg dialog;
    dialog.show();
    // The labels need their final geometry before clickLink() can work out where to press.
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    QCOMPARE(dialog.ContactLabel->text(),
        QStringLiteral("<a href=\"mailto:sales@orvane.example\">Contact Sales</a>"));
    QCOMPARE(dialog.WebsiteLabel->text(), QStringLiteral("<a href=\"https://orvane.example/\">Website</a>"));
    for (QLabel *label :
        { dialog.ContactLabel, dialog.WebsiteLabel, dialog.TicketLabel, dialog.KnowledgeLabel }) {
        QVERIFY2(label->isVisible(), qPrintable(label->objectName()));
        QCOMPARE(label->font().family(), QStringLiteral("Lucida Grande"));
        QCOMPARE(formSize(label->font()), 10);
        clickLink(label);
    }

    // An "&" in a query string survives the trip through the label's rich text.
    QCOMPARE(recorder.urls,
        (QList<QUrl> { QUrl("mailto:sales@orvane.example"), QUrl("https://orvane.example/"),
            QUrl("https://orvane.example/enquiry?p=mf&lang=en"), QUrl("https://orvane.example/kb/") }));
    QVERIFY(recorder.starts.isEmpty());
    QVERIFY(m_catcher.urls.isEmpty());
}

// With a browser name set, web links start that program with the URL as the single argument, while
// the mail link still uses the URL opener.
void TestAboutDlg::linksWithKnownBrowser()
{
    DefaultBrowserName = QStringLiteral("Google Chrome");
    OpenRecorder recorder;
    AboutDlg dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    for (QLabel *label : { dialog.WebsiteLabel, dialog.TicketLabel, dialog.KnowledgeLabel }) {
        QVERIFY2(label->isVisible(), qPrintable(label->objectName()));
        // With openExternalLinks on, QLabel would hand the URL to QDesktopServices itself and the
        // chosen browser would never be started.
        QVERIFY(!label->openExternalLinks());
        // The form's own font: the application's family at 10 points.
        QCOMPARE(label->font().family(), QApplication::font().family());
        QCOMPARE(formSize(label->font()), 10);
        clickLink(label);
    }
    QCOMPARE(recorder.starts.size(), 3);
    for (const auto &start : recorder.starts)
        QCOMPARE(start.program, QStringLiteral("Google Chrome"));
    QCOMPARE(recorder.starts.at(0).arguments, QStringList { "https://orvane.example/" });
    QCOMPARE(recorder.starts.at(1).arguments, QStringList { "https://orvane.example/enquiry?p=mf&lang=en" });
    QCOMPARE(recorder.starts.at(2).arguments, QStringList { "https://orvane.example/kb/" });
    QVERIFY(m_catcher.urls.isEmpty());

    // Mail goes to the mail program even with a browser known.
    clickLink(dialog.ContactLabel);
    QCOMPARE(recorder.urls, QList<QUrl> { QUrl("mailto:sales@orvane.example") });
    // Still 3 after the mail click: the address was not passed to the browser as well.
    QCOMPARE(recorder.starts.size(), 3);
    QVERIFY(m_catcher.urls.isEmpty());
}

// Tab reaches every link, in the order they are read, and OK; Return opens
// the focused link as a click does and leaves the dialog open.
void TestAboutDlg::linksByKeyboard()
{
    OpenRecorder recorder;
    AboutDlg dialog;
    dialog.show();
    // focusWidget() is null while no window of the application is active, and the key presses
    // below need a target.
    QApplication::setActiveWindow(&dialog);
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    // Starting on OK makes the first Tab wrap round to the first link. Five Tabs then visit the
    // four links and come back to OK.
    dialog.OkButton->setFocus(Qt::TabFocusReason);
    QList<QWidget *> reached;
    for (int i = 0; i < 5; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        reached.append(QApplication::focusWidget());
        // Return is sent to labels only: on OK it could press the button and close the dialog,
        // which must still be visible at the end.
        if (auto *label = qobject_cast<QLabel *>(QApplication::focusWidget()))
            QTest::keyClick(label, Qt::Key_Return);
    }
    QCOMPARE(reached,
        (QList<QWidget *> { dialog.ContactLabel, dialog.WebsiteLabel, dialog.TicketLabel,
            dialog.KnowledgeLabel, dialog.OkButton }));
    QCOMPARE(recorder.urls,
        (QList<QUrl> { QUrl("mailto:sales@orvane.example"), QUrl("https://orvane.example/"),
            QUrl("https://orvane.example/enquiry?p=mf&lang=en"), QUrl("https://orvane.example/kb/") }));
    QVERIFY(dialog.isVisible());
}

// Takes away either the caption or the target of a link, since one without the other must hide the
// label. The second column is the object name of the one label expected to disappear.
void TestAboutDlg::missingValueHidesLink_data()
{
    QTest::addColumn<QStringList>("missingKeys");
    QTest::addColumn<QString>("hidden");

    QTest::newRow("website target") << QStringList { "WebsiteLink" } << "WebsiteLabel";
    QTest::newRow("website text") << QStringList { "WebsiteName" } << "WebsiteLabel";
    QTest::newRow("enquiry target") << QStringList { "SubmitEnquiryLink" } << "TicketLabel";
    QTest::newRow("knowledge-base text") << QStringList { "KBName" } << "KnowledgeLabel";
    QTest::newRow("sales address") << QStringList { "ContactSalesLink" } << "ContactLabel";
    QTest::newRow("sales text") << QStringList { "ContactSalesName" } << "ContactLabel";
}

void TestAboutDlg::missingValueHidesLink()
{
    QFETCH(QStringList, missingKeys);
    QFETCH(QString, hidden);
    QVERIFY(writeLinksFile(LinksFilePath, without(missingKeys)));

    // Runs each case without and with a known browser, because the links are set up differently in
    // the two cases and both must hide the label.
    for (const QString &browser : { QString(), QStringLiteral("firefox") }) {
        DefaultBrowserName = browser;
        AboutDlg dialog;
        // isVisible() is false for every child of a window that is not shown, so the dialog must
        // be shown before the comparison means anything.
        dialog.show();
        for (QLabel *label :
            { dialog.ContactLabel, dialog.WebsiteLabel, dialog.TicketLabel, dialog.KnowledgeLabel })
            QCOMPARE(label->isVisible(), label->objectName() != hidden);
    }
}

void TestAboutDlg::captionShowsAsWritten()
{
    // The old entries are removed before the new ones are added, so neither key occurs twice in
    // the file.
    const LinkEntries links = without({ "KBName", "ContactSalesName" })
        + LinkEntries { { "KBName", "Tips & <Tricks>" }, { "ContactSalesName", "Sales <EMEA>" } };
    QVERIFY(writeLinksFile(LinksFilePath, links));
    AboutDlg dialog;

    // The labels hold HTML, so the text is decoded by Qt's own parser to get what a user would
    // read. A caption that was not escaped would lose "<Tricks>" or "<EMEA>" as an unknown tag.
    QTextDocument shown;
    shown.setHtml(dialog.KnowledgeLabel->text());
    QCOMPARE(shown.toPlainText(), QStringLiteral("Tips & <Tricks>"));
    shown.setHtml(dialog.ContactLabel->text());
    QCOMPARE(shown.toPlainText(), QStringLiteral("Sales <EMEA>"));
}

void TestAboutDlg::noLinksFile()
{
    // Later tests are not affected, as init() writes the file again.
    QVERIFY(QFile::remove(LinksFilePath));
    AboutDlg dialog;
    dialog.show();
    // The contact rows stay in place with empty text, while the link labels are hidden.
    for (QLabel *label : { dialog.ReachLabel1, dialog.ReachNo3, dialog.SkypeLabel, dialog.SkypeNo })
        QCOMPARE(label->text(), QString());
    for (QLabel *label :
        { dialog.ContactLabel, dialog.WebsiteLabel, dialog.TicketLabel, dialog.KnowledgeLabel })
        QVERIFY2(!label->isVisible(), qPrintable(label->objectName()));
}

void TestAboutDlg::textFitsItsLabel()
{
    // Measures the texts that ship with the program, since the invented ones say nothing about
    // whether the real captions fit.
    LinksFilePath = QStringLiteral(MAILFERRY_SOURCE_DIR "/resources/bundle/MailferryLink.plist");
    AboutDlg dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // The path is set back before the loop's checks, which may leave the method early. init()
    // writes to this path, so a path left as it was would have the next test overwrite the bundled
    // file.
    LinksFilePath = m_dir.filePath(QStringLiteral("MailferryLink.plist"));

    for (QLabel *label : dialog.findChildren<QLabel *>()) {
        if (!label->isVisible() || label == dialog.UserLabel || label == dialog.OSLabel)
            continue; // the machine's own names may be of any length
        QTextDocument shown;
        shown.setDocumentMargin(0);
        shown.setDefaultFont(label->font());
        // Qt's own test for rich text, which a label with automatic format also uses, so the text
        // is measured in the form in which it is drawn.
        if (Qt::mightBeRichText(label->text()))
            shown.setHtml(label->text());
        else
            shown.setPlainText(label->text());
        // No text width is set, so idealWidth() is the width the text takes without wrapping. The
        // document margin was set to 0 above because it would otherwise be counted as part of the
        // text.
        QVERIFY2(shown.idealWidth() <= label->width(), qPrintable(label->objectName()));
        // Lets the text's line height exceed the label by up to 2 pixels.
        QVERIFY2(shown.size().height() <= label->height() + 2, qPrintable(label->objectName()));
    }
}

void TestAboutDlg::systemInformation()
{
    AboutDlg dialog;
    // If the host name cannot be found, the label is expected to show a lone colon.
    QCOMPARE(dialog.UserLabel->text(), LocalHostName().value_or(QStringLiteral(":")));
    QVERIFY(!OperatingSystemName().isEmpty());
    QCOMPARE(dialog.OSLabel->text(), OperatingSystemName());
    QCOMPARE(dialog.VersionLabel->text(), OperatingSystemVersion());
    // The product version is the build's own, the one in the bundle's Info.plist.
    QVERIFY2(dialog.label_14->text().contains(QLatin1String(": " MAILFERRY_VERSION "<")),
        qPrintable(dialog.label_14->text()));
    // Three dots mean a version of four parts, such as 1.2.3.4.
    QVERIFY(QString::fromLatin1(MAILFERRY_VERSION).count(QLatin1Char('.')) == 3);
}

void TestAboutDlg::eachOpeningIsANewDialog()
{
    // Parent of both dialogs, so they are destroyed with it when the test ends. It is never shown
    // itself.
    QWidget window;
    HelpActions::OpenAboutProduct(&window);
    HelpActions::OpenAboutProduct(&window);
    const QList<AboutDlg *> dialogs = window.findChildren<AboutDlg *>();
    // The second call must not bring back or replace the first dialog.
    QCOMPARE(dialogs.size(), 2);
    for (AboutDlg *dialog : dialogs) {
        QVERIFY(dialog->isVisible());
        QVERIFY(dialog->isModal());
        QCOMPARE(dialog->size(), QSize(388, 463));
    }

    // A closed dialog is hidden, not deleted: it stays with the window.
    dialogs.at(0)->accept();
    QVERIFY(!dialogs.at(0)->isVisible());
    // A dialog deleted on closing would bring this count down to 1.
    QCOMPARE(window.findChildren<AboutDlg *>().size(), 2);
}

// Widgets need a full QApplication, so the variant of this macro without a GUI would not do.
QTEST_MAIN(TestAboutDlg)
#include "tst_aboutdlg.moc"
