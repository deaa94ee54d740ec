/*
 * Chooses the writer and the texts for a destination, where an upload comes first and the format
 * matters only without one.
 */
#include "output/WriterFactory.h"

#include "FileIO.h"
#include "output/imap/ImapWriter.h"
#include "output/maildir/MaildirWriter.h"
#include "output/mbox/MboxWriter.h"
#include "output/rge/ArchiveWriter.h"

std::unique_ptr<MailWriter> MakeMailWriter(const Destination &destination, const std::atomic<bool> *cancel)
{
    // An upload must have its account set, since it is dereferenced here unchecked.
    if (destination.isUpload())
        return std::make_unique<ImapWriter>(*destination.account, cancel);
    return MakeMailWriter(destination.format);
}

std::unique_ptr<MailWriter> MakeMailWriter(OutputFormat format)
{
    switch (format) {
    case OutputFormat::Mbox:
        return std::make_unique<MboxWriter>();
    case OutputFormat::Maildir:
        return std::make_unique<MaildirWriter>();
    case OutputFormat::Rge:
        // Leaves the switch for the return below, which also catches a value outside the enum, so
        // a writer always comes back.
        break;
    }
    return std::make_unique<ArchiveWriter>();
}

QString Destination::shown() const
{
    return isUpload() ? account->destination.toString() : FileIO::displayPath(outputPath());
}

QString Destination::formatName() const
{
    // OutputFormat has no value for an upload, so this name cannot come from the table.
    return isUpload() ? QStringLiteral("imap") : OutputFormatName(format);
}
