#include "output/imap/ImapWriter.h"

#include "FileIO.h"
#include "imap/ImapSyntax.h"
#include "mime/MessageHeader.h"

#include <QTimeZone>

ImapWriter::ImapWriter(ImapUploadSettings settings, const std::atomic<bool> *cancel)
    : m_settings(std::move(settings))
    , m_cancel(cancel)
    , m_names(OutputTreeNames(OutputFormat::Maildir))
{ }

ImapWriter::~ImapWriter() = default;

// A wait the cancel flag ended is a stop, not a failure: the messages not
// confirmed stay uncounted, so the run ends as stopped with what the server
// confirmed (and the journal holds).
bool ImapWriter::carryOn(bool ok)
{
    m_done += collect();
    if (ok)
        return true;
    if (m_uploader->error().kind == ImapError::Cancelled) {
        stop();
        return true;
    }
    return uploadFailed();
}

// Nothing unconfirmed is kept after a stop: the uploader lets its batches
// go, and the messages gathered but not confirmed are handed back.
void ImapWriter::stop()
{
    m_stopped = true;
    m_uploader->abandon();
    m_givenUp += int(m_order.size());
    m_order.clear();
    m_resolved.clear();
}

int ImapWriter::takeGivenUp()
{
    return std::exchange(m_givenUp, 0);
}

bool ImapWriter::uploadFailed()
{
    return failedWith(m_uploader->error());
}

bool ImapWriter::failedWith(const ImapError &error)
{
    if (m_onFailure)
        m_onFailure(error);
    return failed(FileError::withText(error.text));
}

bool ImapWriter::prepare(const QByteArray &)
{
    m_uploader = std::make_unique<ImapUploader>(m_settings, m_cancel);
    ImapError error;
    if (!m_uploader->start(&error)) {
        failedWith(error);
        m_alerts += m_uploader->takeAlerts();
        return false;
    }
    return true;
}

void ImapWriter::describe(const MessagePieces &text, const QByteArray &sourcePath, MessageFacts &facts) const
{
    // The internal date is when Mail received the message; without that,
    // the date the Maildir output gives its file.
    facts.time = facts.properties.dateReceived
        ? *facts.properties.dateReceived
        : MessageTime(MessageHeader(text), facts.properties, sourcePath);
}

bool ImapWriter::gather(const MessagePieces &text, const QByteArray &sourcePath, const MessageFacts &facts)
{
    bool renamed = false;
    const QByteArray path
        = MailboxPathBelow(m_names, OutputFormat::Maildir, sourcePath, m_mailFolder, &renamed, &m_accounts);
    ImapUploadMessage message;
    for (const QByteArray &name : path.split('/'))
        message.mailbox.append(ImapSyntax::nameFromBytes(name, &renamed));
    const QString mailbox = m_uploader->mailboxName(message.mailbox);
    if (renamed && !m_renamedSources.contains(path)) {
        m_renamedSources.insert(path);
        m_renamed.append(
            QStringLiteral("%1: uploaded to %2")
                .arg(FileIO::displayPath(sourcePath.left(sourcePath.lastIndexOf('/'))), mailbox));
    }
    m_mailboxes.insert(mailbox);
    message.source = sourcePath;
    message.bytes = text.join();
    message.messageId = MessageHeader(text).value("Message-ID");
    const MessageFlags flags = facts.properties.decodedFlags();
    const std::pair<bool, const char *> names[]
        = { { flags.read, "\\Seen" }, { flags.answered, "\\Answered" }, { flags.flagged, "\\Flagged" },
              { flags.draft, "\\Draft" }, { flags.deleted, "\\Deleted" }, { flags.forwarded, "$Forwarded" } };
    for (const auto &[set, name] : names) {
        if (set)
            message.flags.append(name);
    }
    message.received = QDateTime::fromSecsSinceEpoch(facts.time, QTimeZone::utc());
    m_place = { mailbox.toUtf8(), -1 };
    if (m_stopped) {
        ++m_givenUp;
        return true;
    }
    m_order.push_back(sourcePath);
    return carryOn(m_uploader->add(message));
}

// Counts the messages the uploader is done with, in the order they were
// gathered, so that the run's count names the right ones.
int ImapWriter::collect()
{
    m_alerts += m_uploader->takeAlerts();
    for (const ImapUploadOutcome &outcome : m_uploader->takeOutcomes()) {
        ++m_counts[outcome.kind];
        m_resolved.insert(outcome.source, outcome);
    }
    int done = 0;
    while (!m_order.empty()) {
        const auto found = m_resolved.constFind(m_order.front());
        if (found == m_resolved.cend())
            break;
        MessageOutcome outcome;
        if (found->kind == ImapUploadOutcome::Refused)
            outcome.refusal = QStringLiteral("the server refused it: ") + found->refusal;
        else if (found->uid)
            outcome.uid = found->uid;
        outcome.alreadyThere = found->kind == ImapUploadOutcome::AlreadyThere;
        m_counted.push_back(outcome);
        m_resolved.erase(found);
        m_order.pop_front();
        ++done;
    }
    return done;
}

MessageOutcome ImapWriter::takeOutcome()
{
    if (m_counted.empty())
        return {};
    MessageOutcome outcome = std::move(m_counted.front());
    m_counted.pop_front();
    return outcome;
}

bool ImapWriter::flush()
{
    return m_stopped || carryOn(m_uploader->flush());
}

int ImapWriter::takeWritten()
{
    return std::exchange(m_done, 0);
}

bool ImapWriter::finish()
{
    if (!m_uploader)
        return false;
    return m_stopped || carryOn(m_uploader->finish());
}

bool ImapWriter::commit(bool)
{
    return !m_error.isSet() && finish();
}

QString ImapWriter::destination() const
{
    return m_settings.destination.toString();
}

QStringList ImapWriter::takeNotices()
{
    return std::exchange(m_alerts, {});
}
