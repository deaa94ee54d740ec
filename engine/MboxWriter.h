#pragma once

#include "FileIO.h"
#include "MailWriter.h"
#include "OutputFolder.h"
#include "RecordBatch.h"

// Writes a folder of standard mbox files (mboxrd): one file per mailbox in the
// mailbox tree of the store, "Mailboxes/Work.mbox", and a mailbox below it
// "Mailboxes/Work/Old.mbox". Each message follows a "From " line with its
// envelope sender and date, gets its read and flag state as Status and
// X-Status lines at the end of its header, lines matching ">*From " get one
// more ">", and it ends with one empty line.
class MboxWriter : public MailWriter
{
public:
    MboxWriter()
        : m_folder(OutputFormat::Mbox)
    { }

    bool prepare(const QByteArray &outputPath) override;
    void setAccountNaming(const AccountNaming &accounts) override { m_folder.setAccountNaming(accounts); }
    MessageRules rules() const override { return MessageRules::Mboxrd; }
    bool wantsProperties() const override { return true; }
    void describe(
        const MessagePieces &text, const QByteArray &sourcePath, MessageFacts &facts) const override;
    bool gather(const MessagePieces &text, const QByteArray &sourcePath, const MessageFacts &facts) override;
    bool flush() override;
    int takeWritten() override { return m_batch.takeWritten(); }
    bool finish() override;
    bool putInPlace(bool keepEarlier) override;
    const StagedPackage &staging() const override { return m_folder.staging(); }

    QByteArray outputPath() const override { return m_folder.finalPath(); }
    uint mailboxCount() const override { return m_folder.mailboxCount(); }
    QStringList renamedMailboxes() const override { return m_folder.renamed(); }
    const FileError &error() const override { return m_folder.error(); }

private:
    bool openMailbox(const QByteArray &path);

    OutputFolder m_folder;
    FileIO::AppendFile m_mailbox;
    RecordBatch m_batch;
    std::vector<QByteArrayView> m_withStatus;
};
