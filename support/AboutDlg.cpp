#include "AboutDlg.h"

#include "DefaultBrowser.h"
#include "DesktopLook.h"
#include "Links.h"
#include "MacPointSizes.h"
#include "MailferryVersion.h"
#include "Platform.h"
#include "ScreenFit.h"
#include "SystemInfo.h"

#include <QPixmap>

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
    // Taller than a screen of 800 pixels at twice the scale: the information
    // scrolls there, and OK stays in view.
    FitToScreen(this);
}

AboutDlg::~AboutDlg() = default;

void AboutDlg::BrowserForAbout(const QString &strLink)
{
    LaunchBrowser(strLink);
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
