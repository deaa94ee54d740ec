#pragma once

#include "imap/ImapUploader.h"
#include "output/AccountNaming.h"
#include "output/MailWriter.h"
#include "output/MailboxPaths.h"

#include <QHash>
#include <QSet>

#include <array>
#include <atomic>
#include <deque>
#include <memory>

// Uploads the messages into an IMAP account: every mailbox of the store
// becomes a mailbox below the destination's root folder, in the tree the
// Maildir output lays out (accounts by name), with the server's separator.
// Each message goes with the bytes the Maildir output writes (line ends made
// CR LF), its flags from the property list and the date Mail received it as
// internal date. Nothing is written locally but the upload journal.
//
// A message the server refuses is counted done with its refusal
// (takeOutcome()), so the run reports it as not written, and goes on; a refused login, an untrusted
// certificate, BYE, a full quota, a connection lost for good or Stop end the run with the reason in error().
// error() keeps the kind of the IMAP error that ended the upload, and for
// a certificate the certificate and its problem.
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
    // Messages done since the last call, in the order gather() took them:
    // uploaded, found on the server already, or refused by it.
    int takeWritten() override;
    // The server's refusal, or the UID it keeps the message under where it said.
    MessageOutcome takeOutcome() override;
    bool finish() override;
    // The upload is in place as it goes: nothing to move; this ends the session.
    bool commit(bool keepEarlier) override;

    // The account and folder, as an address: "imaps://anna@mail.example.org/Archive".
    QString destination() const override;
    uint mailboxCount() const override { return uint(m_mailboxes.size()); }
    QStringList renamedMailboxes() const override { return m_renamed; }

    // What the server asked to be shown to the user ([ALERT]).
    QStringList takeNotices() override;
    // How many messages of the run came to each end (ImapUploadOutcome::Kind).
    int count(ImapUploadOutcome::Kind kind) const { return m_counts[kind]; }
    // Stop ended a wait for the server: nothing more is sent.
    bool stopped() const override { return m_stopped; }

private:
    int collect();
    bool uploadFailed();
    bool carryOn(bool ok);
    bool failedWith(const ImapError &error);

    ImapUploadSettings m_settings;
    const std::atomic<bool> *m_cancel;
    std::unique_ptr<ImapUploader> m_uploader;
    OutputNames m_names;
    AccountNaming m_accounts;
    QSet<QString> m_mailboxes;
    QSet<QByteArray> m_renamedSources;
    QStringList m_renamed;
    QStringList m_alerts;
    // The sources gathered and not yet counted, in order; the outcomes the
    // uploader gave for some of them (it may answer out of order); and the
    // outcomes counted but not yet taken.
    std::deque<QByteArray> m_order;
    QHash<QByteArray, ImapUploadOutcome> m_resolved;
    std::deque<MessageOutcome> m_counted;
    std::array<int, 3> m_counts {};
    int m_done = 0;
    bool m_stopped = false; // the cancel flag ended a wait: nothing more is sent
};

// The writer's error for the IMAP client's: the same kind, words and
// certificate.
WriteError WriteErrorOf(const ImapError &error);
