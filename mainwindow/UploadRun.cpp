/*
 * Carries one upload's destination, its wording and its outcome between the window and the
 * conversion. writerFactory() returns a function that builds the writer when it is called, and
 * that writer's failure handler stores the error in the shared block. failure() reads the same
 * block under the same lock.
 */
#include "UploadRun.h"

#include "UploadJournal.h"
#include "output/imap/ImapWriter.h"
#include "run/JobState.h"

#include <QCoreApplication>

namespace {

struct UploadRunText
{
    Q_DECLARE_TR_FUNCTIONS(UploadRun)
};

} // namespace

UploadRun::UploadRun(const ImapDestination &account)
    : m_account(account)
    , m_shared(std::make_shared<Shared>())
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
    return UploadRunText::tr("Connecting to %1\u2026").arg(placeText());
}

QString UploadRun::uploadingText() const
{
    return UploadRunText::tr("Uploading to %1\u2026").arg(placeText());
}

std::function<std::unique_ptr<MailWriter>()> UploadRun::writerFactory(const QString &password) const
{
    ImapUploadSettings settings;
    settings.destination = m_account;
    settings.password = password;
    settings.journalPath = UploadJournal::pathFor(m_account, UploadJournal::defaultFolder());
    // Captures copies of the settings and of the shared pointer instead of this, so the function
    // stays usable after the UploadRun is gone.
    return [settings, shared = m_shared]() -> std::unique_ptr<MailWriter> {
        auto writer = std::make_unique<ImapWriter>(settings, &AbortRequested);
        writer->setFailureHandler([shared](const ImapError &error) {
            QMutexLocker lock(&shared->lock);
            shared->failure = error;
        });
        return writer;
    };
}

ImapError UploadRun::failure() const
{
    // The error is copied while the lock is held, so a handler storing a new one cannot change it
    // halfway.
    QMutexLocker lock(&m_shared->lock);
    return m_shared->failure;
}
