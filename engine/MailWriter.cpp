/*
 * Turns an output format into its writer, its output path and its name for messages. In the writer
 * and name choices, the archive case leaves the switch and shares the final return, so a value
 * outside the enumeration also gets the archive.
 */
#include "MailWriter.h"

#include "ArchiveWriter.h"
#include "MaildirWriter.h"
#include "MboxWriter.h"

std::unique_ptr<MailWriter> MakeMailWriter(OutputFormat format)
{
    switch (format) {
    case OutputFormat::Mbox:
        return std::make_unique<MboxWriter>();
    case OutputFormat::Maildir:
        return std::make_unique<MaildirWriter>();
    case OutputFormat::Rge:
        break;
    }
    return std::make_unique<ArchiveWriter>();
}

QByteArray OutputPathFor(const QByteArray &destination, OutputFormat format)
{
    if (format == OutputFormat::Rge)
        return ArchiveWriter::PackagePath(destination);
    QByteArray folder = destination;
    // Stops at one character, so "/" stays "/" while "/out//" becomes "/out".
    while (folder.size() > 1 && folder.endsWith('/'))
        folder.chop(1);
    return folder;
}

QString OutputKindName(OutputFormat format)
{
    switch (format) {
    case OutputFormat::Mbox:
        return QStringLiteral("mbox folder");
    case OutputFormat::Maildir:
        return QStringLiteral("Maildir folder");
    case OutputFormat::Rge:
        break;
    }
    return QStringLiteral("archive");
}
