#include "UploadRun.h"

#include "UploadJournal.h"

#include <QCoreApplication>

namespace {

struct UploadRunText
{
    Q_DECLARE_TR_FUNCTIONS(UploadRun)
};

} // namespace

UploadRun::UploadRun(const ImapDestination &account)
    : m_account(account)
{ }

QString UploadRun::placeText() const
{
    if (m_account.root.isEmpty())
        return m_account.accountText();
    return UploadRunText::tr("%1, in the folder \u201c%2\u201d")
        .arg(m_account.accountText(), m_account.root.join(QLatin1Char('/')));
}

QString UploadRun::connectingText() const
{
    return UploadRunText::tr("Connecting to %1...").arg(placeText());
}

QString UploadRun::uploadingText() const
{
    return UploadRunText::tr("Uploading to %1...").arg(placeText());
}

Destination UploadRun::destination(const QString &password) const
{
    ImapUploadSettings settings;
    settings.destination = m_account;
    settings.password = password;
    settings.journalPath = UploadJournal::pathFor(m_account, UploadJournal::defaultFolder());
    return Destination::upload(std::move(settings));
}
