#pragma once

#include "imap/ImapUploader.h"
#include "output/AccountNaming.h"
#include "output/MailWriter.h"
#include "output/MailboxPaths.h"

#include <QSet>

#include <atomic>
#include <functional>
#include <memory>

// Uploads the messages into an IMAP account: every mailbox of the store
// becomes a mailbox below the destination's root folder, in the tree the
// Maildir output lays out (accounts by name), with the server's separator.
// Each message goes with the bytes the Maildir output writes (line ends made
// CR LF), its flags from the property list and the date Mail received it as
// internal date. Nothing is written locally but the upload journal.
//
// A message the server refuses is listed in refusedMessages() and the run
// goes on; a refused login, an untrusted certificate, BYE, a full quota, a
// connection lost for good or Stop end the run with the reason in error().
// The uploader is made in prepare(), on the thread that then calls gather(),
// since its socket belongs to that thread.
class ImapWriter : public MailWriter
{
public:
    ImapWriter(ImapUploadSettings settings, const std::atomic<bool> *cancel);
    ~ImapWriter() override;

    void setAccountNaming(const AccountNaming &accounts) override { m_accounts = accounts; }
    // Connects, logs in and creates the root folder; the destination comes
    // with the settings.
    bool prepare(const QByteArray &destination) override;
    MessageRules rules() const override { return MessageRules::AsStored; }
    bool wantsProperties() const override { return true; }
    void describe(
        const MessagePieces &text, const QByteArray &sourcePath, MessageFacts &facts) const override;
    bool gather(const MessagePieces &text, const QByteArray &sourcePath, const MessageFacts &facts) override;
    bool flush() override;
    // Messages done since the last call: uploaded, found on the server
    // already, or refused by it.
    int takeWritten() override;
    bool finish() override;
    // The upload is in place as it goes: nothing to move; this ends the session.
    bool commit(bool keepEarlier) override;

    // The account and folder, as an address: "imaps://anna@mail.example.org/Archive".
    QString destination() const override;
    uint mailboxCount() const override { return uint(m_mailboxes.size()); }
    QStringList renamedMailboxes() const override { return m_renamed; }

    // "source: the server refused it: its words" for each refused message.
    QStringList refusedMessages() const override { return m_refused; }
    // What the server asked to be shown to the user ([ALERT]).
    QStringList takeNotices() override;
    // Every message done: where it went on the server (mailbox and UID).
    const QList<ImapUploadOutcome> &outcomes() const { return m_outcomes; }
    // Called, on the conversion's thread, with the error that ends the
    // upload, so that a caller can tell a refused password or certificate
    // from the other ends (error() holds its text only).
    void setFailureHandler(std::function<void(const ImapError &)> handler)
    {
        m_onFailure = std::move(handler);
    }

private:
    int collect();
    bool uploadFailed();
    bool carryOn(bool ok);
    bool failedWith(const ImapError &error);

    ImapUploadSettings m_settings;
    const std::atomic<bool> *m_cancel;
    std::function<void(const ImapError &)> m_onFailure;
    std::unique_ptr<ImapUploader> m_uploader;
    OutputNames m_names;
    AccountNaming m_accounts;
    QSet<QString> m_mailboxes;
    QSet<QByteArray> m_renamedSources;
    QStringList m_renamed;
    QStringList m_refused;
    QStringList m_alerts;
    QList<ImapUploadOutcome> m_outcomes;
    int m_done = 0;
    bool m_stopped = false; // the cancel flag ended a wait: nothing more is sent
};
