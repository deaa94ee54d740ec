#include "output/WriterFactory.h"

#include "output/maildir/MaildirWriter.h"
#include "output/mbox/MboxWriter.h"
#include "output/rge/ArchiveWriter.h"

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
