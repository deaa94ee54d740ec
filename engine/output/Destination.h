#pragma once

#include "imap/ImapUploader.h"
#include "output/OutputFormats.h"

#include <QByteArray>
#include <QString>

#include <optional>

// Where a conversion writes: an output of a file format at a path (the RGE
// archive, a folder of mbox files or of maildirs), or a mail account that
// the messages are uploaded into. A run is given one and hands it to
// MakeMailWriter(); nothing else of it is kept anywhere.
struct Destination
{
    // The output's format; not used for an upload.
    OutputFormat format = OutputFormat::Rge;
    // The output as the save dialog or the command line named it (the
    // archive's ".rge" not yet added); empty for an upload.
    QByteArray path;
    // An upload: the account, the password (held for the run only), the
    // authorities to trust besides the system's and the journal.
    std::optional<ImapUploadSettings> account;

    static Destination output(QByteArray path, OutputFormat format)
    {
        Destination destination;
        destination.format = format;
        destination.path = std::move(path);
        return destination;
    }
    static Destination upload(ImapUploadSettings settings)
    {
        Destination destination;
        destination.account = std::move(settings);
        return destination;
    }

    bool isUpload() const { return account.has_value(); }
    // The format whose mailbox tree the destination gets, and whose names
    // the overview shows and the choice of mailboxes takes: an upload
    // creates the mailboxes the Maildir output would make (accounts by
    // name), with the server's separator.
    OutputFormat treeFormat() const { return isUpload() ? OutputFormat::Maildir : format; }
    // The output's path as the run writes it (".rge" added for the archive);
    // empty for an upload.
    QByteArray outputPath() const { return isUpload() ? QByteArray() : OutputPathFor(path, format); }
    // For people: the output's path, or the account's address
    // ("imaps://anna@mail.example.org/Archive").
    QString shown() const;
    // "rge", "mbox", "maildir" or "imap": the name the converter's --format
    // and the report give it.
    QString formatName() const;
};
