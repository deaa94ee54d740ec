#pragma once

#include "mime/LineRules.h"
#include "output/FolderWriter.h"

// Writes a folder of maildirs: one maildir (cur, new, tmp) per mailbox in the
// mailbox tree of the store, "Mailboxes/Work/cur", and a mailbox below it in
// "Mailboxes/Work/Old/cur". Each message is written to tmp/ under a unique
// name and renamed into cur/ with its flags in the name's info (":2,FS"); the
// file's time is the message's date. The bytes are the message as stored.
class MaildirWriter : public FolderWriter
{
public:
    MaildirWriter();

    MessageRules rules() const override { return MessageRules::AsStored; }
    bool wantsProperties() const override { return true; }
    void describe(
        const MessagePieces &text, const QByteArray &sourcePath, MessageFacts &facts) const override;
    // Every message is written when it comes: nothing waits.
    bool gather(const MessagePieces &text, const QByteArray &sourcePath, const MessageFacts &facts) override;
    int takeWritten() override;

private:
    QByteArray m_uniquePart; // ".M<start>P<pid>Q"
    QByteArray m_host;
    quint64 m_sequence = 0;
    int m_written = 0;
};

// The info part of a maildir name for these flags: ":2," and D draft,
// F flagged, P passed on, R answered, S seen, T deleted, in that order.
QByteArray MaildirInfo(const MessageFlags &flags);
