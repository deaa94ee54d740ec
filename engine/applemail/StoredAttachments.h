#pragma once

#include "FileError.h"
#include "FileIO.h"
#include "mime/TransferEncoding.h"

#include <QByteArray>
#include <QString>

// Since Mac OS X 10.7, Mail keeps the attachments of a message it did not
// download whole decoded, one file per part:
// <mailbox>/Attachments/<N>/<part number>/<file name>, beside
// <mailbox>/Messages/<N>.partial.emlx.

// "<mailbox>/Attachments/<N>/" for a message file in a Messages folder; empty
// for a message anywhere else.
QByteArray AttachmentFolderOf(const QByteArray &messagePath);

class StoredAttachments
{
public:
    // Where the part folders and files may lie, links resolved (StoreRoot);
    // anywhere unless set.
    void setStoreRoot(const FileIO::StoreRoot *root) { m_root = root; }

    // The one regular file in folder + section, or empty with the reason
    // (empty too when nothing at all is kept for that part).
    QByteArray find(const QByteArray &folder, const QByteArray &section, QString &reason) const;

    // Appends the file, encoded, to out; streamed, so that only a small piece
    // of it is held besides the output. quoteFromLines as for TransferEncoder.
    // Out is as it was when the file cannot be read.
    bool appendEncoded(const QByteArray &file, TransferEncoder::Kind kind, bool quoteFromLines,
        QByteArray &out, FileError *error);

private:
    QByteArray m_buffer;
    const FileIO::StoreRoot *m_root = nullptr;
};
