#include "AboutDlg.h"

#include "DefaultBrowser.h"
#include "DesktopLook.h"
#include "Links.h"
#include "MacPointSizes.h"
#include "MailferryVersion.h"
#include "Platform.h"
#include "ScreenFit.h"
#include "SystemInfo.h"

#include <QKeyEvent>
#include <QPixmap>
#include <QRegularExpression>
#include <QTextDocumentFragment>

namespace {

QFont contactFont()
{
    return QFont(QStringLiteral("Lucida Grande"), 10);
}

// Values from the links file go into rich text: escaped, so that an "&" in a
// query string or a "<" in a caption shows and opens as it was written.
QString anchor(const QString &target, const QString &text)
{
    return QStringLiteral("<a href=\"") + target.toHtmlEscaped() + QStringLiteral("\">")
        + text.toHtmlEscaped() + QStringLiteral("</a>");
}

// Through the system's opener, as Qt would with openExternalLinks, but a
// failure to open is reported instead of lost.
void openWithSystem(QLabel *label)
{
    QObject::connect(
        label, &QLabel::linkActivated, label, [](const QString &link) { OpenUrlWithSystem(link); });
}

void showIfPresent(QLabel *label, const std::optional<QString> &text)
{
    if (text)
        label->setText(*text);
}

} // namespace

AboutDlg::AboutDlg(QWidget *parent)
    : QDialog(parent)
{
    setupUi(this);
    showPicture();
    showSystemInformation();
    showContactRows();
    showContactLink();
    showWebLink(WebsiteLabel, QStringLiteral("WebsiteName"), QStringLiteral("WebsiteLink"));
    showWebLink(TicketLabel, QStringLiteral("SubmitEnquiryName"), QStringLiteral("SubmitEnquiryLink"));
    showWebLink(KnowledgeLabel, QStringLiteral("KBName"), QStringLiteral("KBLink"));
    UseMacPointSizes(this);
    PutInReadingOrder(this);
    reachLinksByKeyboard();
    // Taller than a screen of 800 pixels at twice the scale: the information
    // scrolls there, and OK stays in view.
    FitToScreen(this);
}

AboutDlg::~AboutDlg() = default;

void AboutDlg::BrowserForAbout(const QString &strLink)
{
    LaunchBrowser(strLink);
}

// The links are reached with Tab, in the order they are read, before OK;
// Return, Enter or Space opens the one link a label holds, as a click does.
// The focused link is framed.
void AboutDlg::reachLinksByKeyboard()
{
    QWidget *previous = nullptr;
    for (QLabel *label : { ContactLabel, WebsiteLabel, TicketLabel, KnowledgeLabel }) {
        if (label->isHidden())
            continue;
        label->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
        label->setFocusPolicy(Qt::StrongFocus);
        label->setStyleSheet(QStringLiteral("QLabel:focus { border: 1px dotted palette(text); }"));
        label->installEventFilter(this);
        if (previous)
            setTabOrder(previous, label);
        previous = label;
    }
    if (previous)
        setTabOrder(previous, OkButton);
}

bool AboutDlg::eventFilter(QObject *watched, QEvent *event)
{
    auto *label = qobject_cast<QLabel *>(watched);
    if (!label || event->type() != QEvent::KeyPress)
        return QDialog::eventFilter(watched, event);
    const int key = static_cast<QKeyEvent *>(event)->key();
    if (key != Qt::Key_Return && key != Qt::Key_Enter && key != Qt::Key_Space)
        return QDialog::eventFilter(watched, event);
    const QString link
        = QRegularExpression(QStringLiteral("href=\"([^\"]*)\"")).match(label->text()).captured(1);
    if (!link.isEmpty())
        emit label->linkActivated(QTextDocumentFragment::fromHtml(link).toPlainText());
    return true;
}

void AboutDlg::showPicture()
{
    LabelPixmap->setPixmap(QPixmap(QStringLiteral(":/images/img_About.png")));
}

void AboutDlg::showSystemInformation()
{
    // The build's one version number; the form holds only its frame.
    label_14->setText(
        QStringLiteral("<html><head/><body><p><span style=\" font-size:10pt;\">: %1</span></p></body></html>")
            .arg(QLatin1String(MAILFERRY_VERSION)));
    showIfPresent(UserLabel, LocalHostName());
    // Linux names itself; the packed version answers of other systems go
    // through describePackedVersion instead.
    const OsDescription os = describeNamedSystem(OperatingSystemName(), OperatingSystemVersion());
    showIfPresent(OSLabel, os.name);
    showIfPresent(VersionLabel, os.version);
}

void AboutDlg::showContactRows()
{
    const QList<QPair<QLabel *, QString>> rows = {
        { ReachLabel1, QStringLiteral("ReachUsName1") },
        { ReachLabel2, QStringLiteral("ReachUsName2") },
        { ReachLabel3, QStringLiteral("ReachUsName3") },
        { ReachLabel4, QStringLiteral("ReachUsName4") },
        { ReachLabel5, QStringLiteral("ReachUsName5") },
        { ReachLabel6, QStringLiteral("ReachUsName6") },
        { SkypeLabel, QStringLiteral("SkypeID") },
        { ReachNo1, QStringLiteral("ReachUsNo1") },
        { ReachNo2, QStringLiteral("ReachUsNo2") },
        { ReachNo3, QStringLiteral("ReachUsNo3") },
        { ReachNo4, QStringLiteral("ReachUsNo4") },
        { ReachNo5, QStringLiteral("ReachUsNo5") },
        { ReachNo6, QStringLiteral("ReachUsNo6") },
        { SkypeNo, QStringLiteral("SkypeLink") },
    };
    for (const auto &[label, key] : rows) {
        label->setText(ReadLink(key));
        label->setFont(contactFont());
    }
}

void AboutDlg::showContactLink()
{
    const QString name = ReadLink(QStringLiteral("ContactSalesName"));
    const QString address = ReadLink(QStringLiteral("ContactSalesLink"));
    if (name.isEmpty() || address.isEmpty()) {
        ContactLabel->hide();
        return;
    }
    ContactLabel->setText(anchor(QStringLiteral("mailto:") + address, name));
    openWithSystem(ContactLabel);
    ContactLabel->setFont(contactFont());
    ContactLabel->show();
}

void AboutDlg::showWebLink(QLabel *label, const QString &textKey, const QString &targetKey)
{
    const QString text = ReadLink(textKey);
    const QString target = ReadLink(targetKey);
    label->setText(anchor(target, text));
    if (text.isEmpty() || target.isEmpty()) {
        label->hide();
        return;
    }
    if (!DefaultBrowserName.isEmpty()) {
        connect(label, &QLabel::linkActivated, this, &AboutDlg::BrowserForAbout);
        return;
    }
    openWithSystem(label);
    label->setFont(contactFont());
    label->show();
}
