#pragma once

#include "output/FolderWriter.h"

#include "mime/LineRules.h"
#include <vector>

// Writes a folder of standard mbox files (mboxrd): one file per mailbox in the
// mailbox tree of the store, "Mailboxes/Work.mbox", and a mailbox below it
// "Mailboxes/Work/Old.mbox". Each message follows a "From " line with its
// envelope sender and date, gets its read and flag state as Status and
// X-Status lines at the end of its header, lines matching ">*From " get one
// more ">", and it ends with one empty line.
class MboxWriter : public FolderWriter
{
public:
    MboxWriter()
        : FolderWriter(OutputFormat::Mbox)
    { }

    MessageRules rules() const override { return MessageRules::Mboxrd; }
    bool wantsProperties() const override { return true; }
    void describe(
        const MessagePieces &text, const QByteArray &sourcePath, MessageFacts &facts) const override;
    bool gather(const MessagePieces &text, const QByteArray &sourcePath, const MessageFacts &facts) override;

private:
    std::vector<QByteArrayView> m_withStatus;
};
