/*
 * Keeps account passwords in the desktop's keyring by way of QtKeychain jobs. Each call builds one
 * job, ties its finished signal to a lambda that carries the caller's done, and then starts it, so
 * the answer comes from the event loop and not from the call itself. Errors are turned into text
 * for the user, and an empty text stands for success.
 */
#include "PasswordKeyring.h"

#include <qt6keychain/keychain.h>

namespace {

// The name the entries are kept under in the keyring, beside the account's
// key (server, port and user).
const QString Service = QStringLiteral("Mailferry IMAP account");

// A missing entry gives the same empty text as success. Removing a password that was not kept
// therefore succeeds, and a read tells this case apart by its nullopt password.
QString errorText(const QKeychain::Job &job)
{
    switch (job.error()) {
    case QKeychain::NoError:
    case QKeychain::EntryNotFound:
        return {};
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
        return QObject::tr("No keyring of the desktop is available to keep the password.");
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser:
        return QObject::tr("The keyring refused access: %1").arg(job.errorString());
    default:
        break;
    }
    return QObject::tr("The keyring could not be used: %1").arg(job.errorString());
}

// Sets a job up the same way for every call: the desktop's keyring only (no
// fall-back to a plain settings file) and removed once it has answered.
template <typename JobType> JobType *newJob(const QString &account)
{
    auto *job = new JobType(Service);
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(account);
    return job;
}

class DesktopKeyring final : public PasswordKeyring
{
public:
    void read(const QString &account, QObject *context, ReadDone done) override
    {
        auto *job = newJob<QKeychain::ReadPasswordJob>(account);
        QObject::connect(job, &QKeychain::Job::finished, context, [done](QKeychain::Job *finished) {
            // The signal hands over the base class; the cast holds because this very job was
            // created as a ReadPasswordJob above.
            auto *reading = static_cast<QKeychain::ReadPasswordJob *>(finished);
            if (reading->error() == QKeychain::NoError)
                done(reading->textData(), {});
            else
                done(std::nullopt, errorText(*reading));
        });
        // Started last, once key and handler are in place.
        job->start();
    }

    void store(const QString &account, const QString &password, QObject *context, Done done) override
    {
        auto *job = newJob<QKeychain::WritePasswordJob>(account);
        job->setTextData(password);
        QObject::connect(job, &QKeychain::Job::finished, context,
            [done](QKeychain::Job *finished) { done(errorText(*finished)); });
        job->start();
    }

    void remove(const QString &account, QObject *context, Done done) override
    {
        auto *job = newJob<QKeychain::DeletePasswordJob>(account);
        QObject::connect(job, &QKeychain::Job::finished, context,
            [done](QKeychain::Job *finished) { done(errorText(*finished)); });
        job->start();
    }
};

// Borrowed, not owned. It is looked up on each instance() call, so a change leaves references
// handed out earlier as they are.
PasswordKeyring *replacement = nullptr;

} // namespace

PasswordKeyring &PasswordKeyring::instance()
{
    static DesktopKeyring desktop;
    return replacement ? *replacement : desktop;
}

void PasswordKeyring::setForTests(PasswordKeyring *keyring)
{
    replacement = keyring;
}
