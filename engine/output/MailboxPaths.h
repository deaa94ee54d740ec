#pragma once

#include "output/OutputFormats.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>

// The names every output path is made of. They come from the store (folder
// names with their endings removed), so they are checked before any writer
// uses them: no name may lead out of the output, and two store folders never
// share one output name, so that no mailbox is merged into another.

class AccountNaming;

// One name of an output path and the store folder it stands for.
struct OutputName
{
    QByteArray source; // the store folder, with its ending: ".../Work.mbox"
    QByteArray name; // the name it wants in the output: "Work"
};

// A name as it may stand in a path: one that would be empty, "." or "..", or
// that holds "/" or NUL, gets "_" in front (with "/" and NUL written as "_").
// *changed says whether it differs from name.
QByteArray CheckedName(const QByteArray &name, bool *changed = nullptr);

// The longest name a file system takes for one entry (NAME_MAX on Linux and
// most others), in bytes.
constexpr qsizetype LongestName = 255;
constexpr qsizetype DigestLength = 8; // hex digits of the whole name's SHA-256
// name + suffix when that is no longer than LongestName; else name cut at a
// character boundary, then "~" and the first DigestLength hex digits of the
// SHA-256 of the whole name, then suffix, LongestName bytes at most: two
// long names that begin alike stay apart, and the same name is cut the same
// way in every run.
QByteArray FittedName(const QByteArray &name, const QByteArray &suffix = QByteArray());

// The names of the mailbox of the message at sourcePath as the archive lays
// them out below its "Mail" folder: the folders above the mailbox, then the
// mailbox ("Mailboxes", "Work" for Mailboxes/Work.mbox/Messages/1.emlx).
// Only a name's ending is removed. The mailbox stands for its store folder
// with its ending, so that "Work.mbox" and "Work.imapmbox" stay apart.
QList<OutputName> MailboxNamesOf(const QByteArray &sourcePath, const QByteArray &mailFolder);

// Hands out the names below an output folder. A store folder gets the same
// name every time it asks for the same name in the same folder; a name another
// store folder (or the output itself) holds, or a reserved one, gets "_" in
// front until it is free. A name too long for the file system is fitted
// (FittedName) and counts as changed.
class OutputNames
{
public:
    // Names nobody gets in any folder ("cur", "new" and "tmp" in a maildir tree).
    void setReservedNames(const QSet<QByteArray> &names) { m_reserved = names; }
    // A name the output holds for itself in one folder ("" is the top).
    void holdForOutput(const QByteArray &folder, const QByteArray &name);

    // The path below the output of these names, one folder inside the next:
    // "Mailboxes/Work". *renamed says whether any name differs from the one
    // it wanted.
    QByteArray place(const QList<OutputName> &names, bool *renamed);
    // One more name inside folder (a path place() gave), with suffix after
    // the checked name: the mbox file "Work.mbox" of the mailbox "Work".
    QByteArray placeIn(
        const QByteArray &folder, const OutputName &name, const QByteArray &suffix, bool *renamed);

private:
    QByteArray claim(const QByteArray &folder, const OutputName &wanted, const QByteArray &suffix);
    bool freeFor(const QByteArray &folder, const QByteArray &name, const QByteArray &source) const;

    QSet<QByteArray> m_reserved;
    QHash<QByteArray, QByteArray> m_given; // folder NUL source NUL wanted name + suffix -> name
    QHash<QByteArray, QByteArray> m_holder; // folder/name -> source
};

// The path, below an output, of the mailbox of the message at sourcePath,
// with names handing out its names: "Mail/Mailboxes/Work/Work.mbox" (the
// archive), "Mailboxes/Work.mbox" (mbox) or "Mailboxes/Work" (Maildir).
// Every name is a checked one, so that no store can steer a message out of
// the output. *renamed says whether a name was changed. With accounts, the
// account levels of the mbox and Maildir trees are named as it says.
QByteArray MailboxPathBelow(OutputNames &names, OutputFormat format, const QByteArray &sourcePath,
    const QByteArray &mailFolder, bool *renamed, const AccountNaming *accounts = nullptr);

// The names of an empty output tree: the marker's name is held, and a
// maildir tree keeps "cur", "new" and "tmp" for itself.
OutputNames OutputTreeNames(OutputFormat format);
