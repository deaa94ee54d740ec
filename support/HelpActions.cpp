#include "HelpActions.h"

#include "AboutDlg.h"
#include "DefaultBrowser.h"
#include "Links.h"
#include "ResourcePaths.h"

namespace {

// A local page is "file://" plus the path as it is: the browser is started
// with this text, not with an encoded URL.
QString localPage(const QString &relativePath)
{
    return QStringLiteral("file://") + ResourcesPath + relativePath;
}

} // namespace

namespace HelpActions {

void OpenHelp()
{
    OpenInDefaultBrowser(localPage(QStringLiteral("/help/Apple_Mail_converter.htm")));
}

void OnLicenseAgreement()
{
    OpenInDefaultBrowser(localPage(QStringLiteral("/Eula.pdf")));
}

void OnEmailSupport()
{
    OpenUrlWithSystem(QStringLiteral("mailto:") + ReadLink(QStringLiteral("EmailToSupport")));
}

void OnViewSupport()
{
    OpenInDefaultBrowser(ReadLink(QStringLiteral("ViewSupportLink")));
}

void OnGenerateTicket()
{
    OpenInDefaultBrowser(ReadLink(QStringLiteral("SubmitEnquiryLink")));
}

void OnKnowledgeBase()
{
    OpenInDefaultBrowser(ReadLink(QStringLiteral("KBLink")));
}

void OpenAboutProduct(QWidget *parent)
{
    auto *dialog = new AboutDlg(parent);
    dialog->setModal(true);
    dialog->show();
}

} // namespace HelpActions
