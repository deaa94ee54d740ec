#include "ImapUploader.h"

#include "ImapSyntax.h"

#include <algorithm>

namespace {

constexpr qsizetype BatchMessages = 32;
constexpr qint64 BatchBytes = 8 << 20;
// Batches left on the wire, their answers unread, while the next one
// gathers: the server stores one while the next arrives.
constexpr std::size_t OnTheWire = 1;

ImapEndpoint endpointOf(const ImapUploadSettings &settings)
{
    ImapEndpoint endpoint;
    endpoint.host = settings.destination.host;
    endpoint.port = settings.destination.port;
    switch (settings.destination.security) {
    case ImapDestination::Security::Tls:
        endpoint.security = ImapEndpoint::Security::Tls;
        break;
    case ImapDestination::Security::StartTls:
        endpoint.security = ImapEndpoint::Security::StartTls;
        break;
    case ImapDestination::Security::Plain:
        endpoint.security = ImapEndpoint::Security::Plain;
        endpoint.allowPlain = true;
        break;
    }
    endpoint.caFile = settings.caFile;
    endpoint.timeoutMs = settings.timeoutMs;
    return endpoint;
}

} // namespace

ImapUploader::ImapUploader(ImapUploadSettings settings, const std::atomic<bool> *cancel)
    : m_settings(std::move(settings))
    , m_cancel(cancel)
    , m_retry(m_settings.reconnectAttempts, m_settings.backoffMs, cancel)
{ }

ImapUploader::~ImapUploader()
{
    if (m_client)
        m_client->logout();
}

QString ImapUploader::mailboxName(const QStringList &mailbox) const
{
    return ImapSyntax::joinMailboxPath(m_settings.destination.root + mailbox, m_separator);
}

bool ImapUploader::connectOnce()
{
    m_client = std::make_unique<ImapClient>(m_cancel);
    m_created.clear();
    const bool ok = m_client->connectToServer(endpointOf(m_settings), &m_error)
        && m_client->login(m_settings.destination.user, m_settings.password, &m_error)
        && m_client->separator(&m_separator, &m_error);
    m_alerts += m_client->takeAlerts();
    if (!ok)
        m_client.reset();
    return ok;
}

bool ImapUploader::reconnect()
{
    while (m_retry.again(&m_error)) {
        m_error = ImapError();
        if (connectOnce())
            return true;
    }
    return false;
}

bool ImapUploader::dropConnection()
{
    if (m_client)
        m_alerts += m_client->takeAlerts();
    m_client.reset();
    return ImapRetry::worthIt(m_error);
}

bool ImapUploader::start(ImapError *error)
{
    if (!m_settings.journalPath.isEmpty()) {
        FileError journalError;
        if (!m_journal.open(m_settings.journalPath, &journalError)) {
            ImapError::fail(&m_error, ImapError::Journal,
                QStringLiteral("Cannot use the upload journal: %1").arg(journalError.text()));
            *error = m_error;
            return false;
        }
        m_hasJournal = true;
    }
    const bool ok = (connectOnce() || reconnect()) && ensureMailbox({});
    if (!ok && error)
        *error = m_error;
    return ok;
}

bool ImapUploader::ensureMailbox(const QStringList &mailbox)
{
    const QStringList path = m_settings.destination.root + mailbox;
    for (qsizetype depth = 1; depth <= path.size(); ++depth) {
        const QString name = ImapSyntax::joinMailboxPath(path.first(depth), m_separator);
        if (m_created.contains(name))
            continue;
        if (!m_client->create(name, &m_error))
            return false;
        m_created.insert(name);
    }
    return true;
}

bool ImapUploader::add(const ImapUploadMessage &message)
{
    if (m_error.isSet())
        return false;
    if (!m_batch.messages.isEmpty() && m_batch.messages.first().mailbox != message.mailbox && !sendBatch())
        return false;
    m_batch.messages.append(message);
    m_batch.messages.last().bytes = ImapSyntax::withCrLf(message.bytes);
    m_batch.digests.append(
        m_hasJournal ? UploadJournal::digestOf(m_batch.messages.last().bytes) : QByteArray());
    m_batch.done.append(false);
    m_batch.bytes += m_batch.messages.last().bytes.size();
    m_batch.largest = std::max(m_batch.largest, m_batch.messages.last().bytes.size());
    if (m_batch.messages.size() >= BatchMessages || m_batch.bytes >= BatchBytes)
        return sendBatch();
    return true;
}

bool ImapUploader::flush()
{
    if (m_error.isSet())
        return false;
    return (m_batch.messages.isEmpty() || sendBatch()) && answerAll();
}

bool ImapUploader::finish()
{
    const bool ok = flush();
    if (m_client)
        m_client->logout();
    m_client.reset();
    return ok;
}

void ImapUploader::resolve(
    Batch &batch, qsizetype index, ImapUploadOutcome::Kind kind, quint32 uid, const QString &refusal)
{
    batch.done[index] = true;
    m_outcomes.append({ kind, batch.messages[index].source, batch.mailbox, uid, refusal });
}

bool ImapUploader::take(Batch &batch, const QList<ImapAppendResult> &results)
{
    QList<std::pair<qsizetype, quint32>> stored;
    for (qsizetype k = 0; k < results.size() && k < batch.sent.size(); ++k) {
        if (results[k].stored)
            stored.append({ batch.sent[k], results[k].uid });
        else if (!results[k].refusal.isEmpty())
            resolve(batch, batch.sent[k], ImapUploadOutcome::Refused, 0, results[k].refusal);
    }
    // The journal names every confirmed message, with one wait for the disk
    // a batch, before the messages count as uploaded.
    if (!record(batch, stored))
        return false;
    if (!stored.isEmpty())
        m_retry.succeeded();
    for (const auto &[index, uid] : stored)
        resolve(batch, index, ImapUploadOutcome::Uploaded, uid);
    return true;
}

bool ImapUploader::record(const Batch &batch, const QList<std::pair<qsizetype, quint32>> &stored)
{
    if (!m_hasJournal || stored.isEmpty())
        return true;
    QList<UploadJournal::Entry> entries;
    for (const auto &[index, uid] : stored) {
        const ImapUploadMessage &message = batch.messages[index];
        entries.append({ batch.mailbox, message.source, batch.digests[index], message.bytes.size(), uid });
    }
    FileError journalError;
    if (!m_journal.append(entries, &journalError))
        return ImapError::fail(&m_error, ImapError::Journal,
            QStringLiteral("Cannot write the upload journal: %1").arg(journalError.text()));
    return true;
}

bool ImapUploader::sendBatch()
{
    Batch batch = std::exchange(m_batch, Batch());
    batch.mailbox = mailboxName(batch.messages.first().mailbox);
    const bool atOnce = m_client && m_client->canSendAtOnce(batch.messages.size(), batch.largest);
    // The next batch of a mailbox that was empty follows the one before it
    // at once: nothing needs asking first. Anything else waits for the
    // answers on the wire, so that its questions get their own.
    const bool follows = atOnce && !m_wire.empty() && m_wire.back().mailbox == batch.mailbox
        && m_heldBefore.value(batch.mailbox, 1) == 0;
    if (!follows && !answerAll())
        return false;
    if (!atOnce) {
        std::deque<Batch> one;
        one.push_back(std::move(batch));
        return sendWaiting(std::move(one), false);
    }
    if (!prepare(batch, false)) {
        m_wire.push_back(std::move(batch));
        return resendWire();
    }
    const QList<ImapAppendItem> items = itemsToSend(batch);
    if (items.isEmpty())
        return true;
    const bool sent = m_client->appendSend(batch.mailbox, items, &batch.command, &m_error);
    m_wire.push_back(std::move(batch));
    if (!sent)
        return resendWire();
    return m_wire.size() <= OnTheWire || answerOldest();
}

bool ImapUploader::answerOldest()
{
    Batch &batch = m_wire.front();
    QList<ImapAppendResult> results;
    const bool ok = m_client->appendAnswer(batch.command, &results, &m_error);
    m_alerts += m_client->takeAlerts();
    if (!take(batch, results))
        return false;
    if (!ok)
        return resendWire();
    m_wire.pop_front();
    return true;
}

bool ImapUploader::answerAll()
{
    while (!m_wire.empty()) {
        if (!answerOldest())
            return false;
    }
    return true;
}

// The connection was lost with these batches on the wire (the last one
// perhaps still about to go): a new connection, and each batch again,
// checked first against what the server took before the loss.
bool ImapUploader::resendWire()
{
    std::deque<Batch> batches = std::exchange(m_wire, {});
    return dropConnection() && sendWaiting(std::move(batches), true);
}

bool ImapUploader::sendWaiting(std::deque<Batch> batches, bool suspect)
{
    // suspect: a lost connection may have taken a message without confirming it
    while (!batches.empty()) {
        if (!m_client && !reconnect())
            return false;
        if (sendPending(batches.front(), suspect)) {
            batches.pop_front();
            continue;
        }
        if (!dropConnection())
            return false;
        suspect = true;
    }
    return true;
}

bool ImapUploader::skipThoseThere(Batch &batch, bool suspect)
{
    const QString &mailbox = batch.mailbox;
    if (!m_heldBefore.contains(mailbox) || suspect) {
        quint32 exists = 0;
        if (!m_client->select(mailbox, true, nullptr, &m_error, &exists))
            return false;
        if (!m_heldBefore.contains(mailbox))
            m_heldBefore.insert(mailbox, exists);
    }
    if (m_heldBefore.value(mailbox) == 0 && !suspect)
        return true;
    for (qsizetype i = 0; i < batch.messages.size(); ++i) {
        const ImapUploadMessage &message = batch.messages[i];
        if (batch.done[i] || message.messageId.isEmpty())
            continue;
        QList<quint32> uids;
        QHash<quint32, qint64> sizes;
        if (!m_client->searchMessageId(message.messageId, &uids, &m_error)
            || !m_client->fetchSizes(uids, &sizes, &m_error))
            return false;
        for (auto it = sizes.cbegin(); it != sizes.cend(); ++it) {
            if (it.value() == message.bytes.size()) {
                if (!record(batch, { { i, it.key() } }))
                    return false;
                resolve(batch, i, ImapUploadOutcome::AlreadyThere, it.key());
                break;
            }
        }
    }
    return true;
}

bool ImapUploader::prepare(Batch &batch, bool suspect)
{
    if (!ensureMailbox(batch.messages.first().mailbox)) {
        if (m_error.kind != ImapError::Refused)
            return false;
        // A name this server will not take: its messages are refused, the run goes on.
        for (qsizetype i = 0; i < batch.messages.size(); ++i) {
            if (!batch.done[i])
                resolve(batch, i, ImapUploadOutcome::Refused, 0, m_error.text);
        }
        m_error = ImapError();
        return true;
    }
    for (qsizetype i = 0; i < batch.messages.size(); ++i) {
        if (batch.done[i] || !m_hasJournal)
            continue;
        const ImapUploadMessage &message = batch.messages[i];
        if (const auto known = m_journal.find(batch.mailbox, message.source, batch.digests[i]))
            resolve(batch, i, ImapUploadOutcome::AlreadyThere, known->uid);
    }
    if (std::find(batch.done.cbegin(), batch.done.cend(), false) == batch.done.cend())
        return true;
    return skipThoseThere(batch, suspect);
}

QList<ImapAppendItem> ImapUploader::itemsToSend(Batch &batch)
{
    QList<ImapAppendItem> items;
    batch.sent.clear();
    for (qsizetype i = 0; i < batch.messages.size(); ++i) {
        if (batch.done[i])
            continue;
        batch.sent.append(i);
        items.append({ batch.messages[i].bytes, batch.messages[i].flags, batch.messages[i].received });
    }
    return items;
}

bool ImapUploader::sendPending(Batch &batch, bool suspect)
{
    if (!prepare(batch, suspect))
        return false;
    const QList<ImapAppendItem> items = itemsToSend(batch);
    if (items.isEmpty())
        return true;
    QList<ImapAppendResult> results;
    const bool ok = m_client->append(batch.mailbox, items, &results, &m_error);
    m_alerts += m_client->takeAlerts();
    return take(batch, results) && ok;
}
