#pragma once

#include "ArchivePackage.h"
#include "FileError.h"
#include "FolderChange.h"
#include "OutputFormat.h"
#include "OutputNames.h"
#include "output/AccountNaming.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

// The folder a conversion into mbox or Maildir builds. It holds the mailbox
// tree of the store ("Mailboxes/Work" for a mailbox Mailboxes/Work.mbox) and
// the file ".mailferry-output", which says which format it is: a later run
// replaces a folder only when that file holds the same format.

constexpr char OutputMarkerName[] = ".mailferry-output";

// The path, below an mbox or Maildir output, of the mailbox of the message at
// sourcePath, with names handing out its names: "Mailboxes/Work.mbox" (mbox)
// or "Mailboxes/Work" (Maildir). *renamed says whether a name was changed.
// With accounts, the account levels are named as it says.
QByteArray MailboxPathBelow(OutputNames &names, OutputFormat format, const QByteArray &sourcePath,
    const QByteArray &mailFolder, bool *renamed, const AccountNaming *accounts = nullptr);

// The names of an empty mbox or Maildir tree: the marker's name is held, and
// a maildir tree keeps "cur", "new" and "tmp" for itself.
OutputNames OutputTreeNames(OutputFormat format);

// "mbox\n" or "maildir\n".
QByteArray OutputMarker(OutputFormat format);

// A real folder (not a link) whose .mailferry-output is a regular file
// holding exactly OutputMarker(format).
bool IsMailferryOutput(const QByteArray &path, OutputFormat format);

class OutputFolder
{
public:
    explicit OutputFolder(OutputFormat format)
        : m_format(format)
    { }

    // Refuses what may not be replaced, then makes the hidden folder with its marker.
    bool create(const QByteArray &path, const QByteArray &mailFolder);
    // How the account levels of the store are named in the tree (none: as stored).
    void setAccountNaming(const AccountNaming &accounts) { m_accounts = accounts; }

    // Where the mailbox of the message at sourcePath goes in the folder being
    // built: the mbox file ".../Mailboxes/Work.mbox", or the maildir
    // ".../Mailboxes/Work". Every name is a
    // checked one inside the folder, kept apart from the names of other
    // mailboxes; reserved names (cur, new and tmp in a maildir tree, the
    // marker) get "_" in front, and the mailbox is listed as renamed.
    QByteArray mailboxPath(const QByteArray &sourcePath, const QByteArray &mailFolder);
    // Notes that a mailbox received a message; true the first time.
    bool addMailbox(const QByteArray &mailbox);

    // Creates a folder and those missing above it, once.
    bool makeFolder(const QByteArray &path);

    // Puts the folder in place, over an earlier output of the same format
    // (beside it, with keepEarlier: see StagedPackage::install).
    bool install(bool keepEarlier);

    // Keeps the first failure, naming the path as the user knows it; false.
    bool failed(const FileError &error);

    QByteArray finalPath() const { return m_final; }
    QByteArray path() const { return m_staging.path(); }
    const StagedPackage &staging() const { return m_staging; }
    const FileError &error() const { return m_error; }
    QStringList renamed() const { return m_renamed; }
    uint mailboxCount() const { return uint(m_mailboxes.size()); }

private:
    QByteArray mailboxPathOf(const QByteArray &sourcePath, const QByteArray &mailFolder);

    OutputFormat m_format;
    QByteArray m_final;
    StagedPackage m_staging;
    FileError m_error;
    QStringList m_renamed;
    QSet<QByteArray> m_folders;
    QSet<QByteArray> m_mailboxes;
    QSet<QByteArray> m_renamedMailboxes;
    OutputNames m_names;
    AccountNaming m_accounts;
    FolderChange m_folderChange;
    QByteArray m_lastMailbox; // of the last message's folder
};
