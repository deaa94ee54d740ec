#pragma once

#include "FileIO.h"
#include "output/AccountNaming.h"
#include "output/FolderChange.h"
#include "output/MailWriter.h"
#include "output/MailboxPaths.h"
#include "output/OutputFormats.h"
#include "output/RecordBatch.h"
#include "output/StagedOutput.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

// A writer whose output is a folder on disk (the ".rge" package, a folder of
// mbox files or of maildirs). The folder is built under a hidden name beside
// its place, with the format's marker (OutputGuard.h), and put in place by
// commit(); it holds the mailbox tree of the store, every name a checked one
// (MailboxPaths.h). Formats that append records to one mailbox file at a
// time (the archive, mbox) use the file and batch kept here.
class FolderWriter : public MailWriter
{
public:
    explicit FolderWriter(OutputFormat format)
        : m_format(format)
    { }

    // Refuses what may not be replaced, then makes the hidden folder with its
    // marker and what begin() adds.
    bool prepare(const QByteArray &outputPath) override;
    void setAccountNaming(const AccountNaming &accounts) override { m_accounts = accounts; }
    bool flush() override;
    int takeWritten() override { return m_batch.takeWritten(); }
    bool finish() override;
    bool commit(bool keepEarlier) override;

    QString destination() const override { return FileIO::displayPath(m_final); }
    QString placedBeside() const override;
    QString oldCopyLeft() const override { return m_staging.oldCopyLeft(); }
    uint mailboxCount() const override { return uint(m_mailboxes.size()); }
    QStringList renamedMailboxes() const override { return m_renamed; }

    // Where the output goes, and where it is built meanwhile.
    QByteArray outputPath() const { return m_final; }
    QByteArray stagingPath() const { return m_staging.path(); }

protected:
    // What the output holds from the start, besides its marker.
    virtual bool begin() { return true; }

    // Where the mailbox of the message at sourcePath goes in the folder being
    // built (MailboxPathBelow). A renamed mailbox is listed the first time.
    QByteArray mailboxPath(const QByteArray &sourcePath);
    // Notes that a mailbox received a message; true the first time.
    bool addMailbox(const QByteArray &mailbox);
    // Creates a folder and those missing above it, once.
    bool makeFolder(const QByteArray &path);
    // Writes a file of fixed contents at path below the folder being built.
    bool writeFile(const QByteArray &relativePath, const QByteArray &contents);

    // Records go to the mailbox file at path from now on: the file in hand is
    // finished first when it is another one. *created says whether the file is new.
    bool useMailboxFile(const QByteArray &path, bool *created = nullptr);
    // Notes where the record about to be added to batch() goes (lastPlace()).
    void placeRecord()
    {
        m_place = { m_mailboxFile.path().mid(m_staging.path().size() + 1),
            m_mailboxFile.length() + m_batch.bytes() };
    }
    // Ends a record added to batch(); writes the batch when it is full.
    bool endRecord()
    {
        m_batch.endRecord();
        return !m_batch.full() || flush();
    }
    RecordBatch &batch() { return m_batch; }

    using MailWriter::failed;

private:
    OutputFormat m_format;
    QByteArray m_final;
    StagedOutput m_staging;
    QStringList m_renamed;
    QSet<QByteArray> m_folders;
    QSet<QByteArray> m_mailboxes;
    OutputNames m_names;
    AccountNaming m_accounts;
    FolderChange m_folderChange;
    QByteArray m_lastMailbox; // of the last message's folder
    FileIO::AppendFile m_mailboxFile;
    RecordBatch m_batch;
};
