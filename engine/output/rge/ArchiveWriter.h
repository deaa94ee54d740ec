#pragma once

#include "output/FolderWriter.h"

#include <QByteArray>

// Writes the RGE package: the folder "<name>.rge" with Contents/PkgInfo,
// Contents/Info.plist, Archive.xml and one mbox file per source mailbox,
// "Mail/<path>/<Name>/<Name>.mbox". Consecutive records of one mailbox go
// out together in one write. The lines of a message get the archive's rules
// ("From " quoted, "Received-Spf:" headers dropped) as it is read.
class ArchiveWriter : public FolderWriter
{
public:
    ArchiveWriter()
        : FolderWriter(OutputFormat::Rge)
    { }

    MessageRules rules() const override { return MessageRules::Archive; }
    bool gather(const MessagePieces &text, const QByteArray &sourcePath, const MessageFacts &) override;

    static const QByteArray InfoPlist;
    static const QByteArray ArchiveXml;
    static const QByteArray Separator;

protected:
    bool begin() override;
};
