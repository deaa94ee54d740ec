#pragma once

#include "MailWriter.h"
#include "OutputFolder.h"

// Writes a folder of maildirs: one maildir (cur, new, tmp) per mailbox in the
// mailbox tree of the store, "Mailboxes/Work/cur", and a mailbox below it in
// "Mailboxes/Work/Old/cur". Each message is written to tmp/ under a unique
// name and renamed into cur/ with its flags in the name's info (":2,FS"); the
// file's time is the message's date. The bytes are the message as stored.
class MaildirWriter : public MailWriter
{
public:
    MaildirWriter();

    bool prepare(const QByteArray &outputPath) override;
    void setAccountNaming(const AccountNaming &accounts) override { m_folder.setAccountNaming(accounts); }
    MessageRules rules() const override { return MessageRules::AsStored; }
    bool wantsProperties() const override { return true; }
    void describe(
        const MessagePieces &text, const QByteArray &sourcePath, MessageFacts &facts) const override;
    bool gather(const MessagePieces &text, const QByteArray &sourcePath, const MessageFacts &facts) override;
    // Every message is written when it comes: nothing waits.
    bool flush() override { return true; }
    int takeWritten() override;
    bool finish() override { return true; }
    bool putInPlace(bool keepEarlier) override { return m_folder.install(keepEarlier); }
    const StagedPackage &staging() const override { return m_folder.staging(); }

    QByteArray outputPath() const override { return m_folder.finalPath(); }
    uint mailboxCount() const override { return m_folder.mailboxCount(); }
    QStringList renamedMailboxes() const override { return m_folder.renamed(); }
    const FileError &error() const override { return m_folder.error(); }

private:
    OutputFolder m_folder;
    QByteArray m_uniquePart; // ".M<start>P<pid>Q"
    QByteArray m_host;
    quint64 m_sequence = 0;
    int m_written = 0;
};

// The info part of a maildir name for these flags: ":2," and D draft,
// F flagged, P passed on, R answered, S seen, T deleted, in that order.
QByteArray MaildirInfo(const MessageFlags &flags);

// The host name as a maildir name holds it: "/" and ":" written as \057 and \072.
QByteArray MaildirHostName(const QByteArray &host);
