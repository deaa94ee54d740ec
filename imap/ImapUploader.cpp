#include "ImapUploader.h"

#include "ImapSyntax.h"

#include <QThread>

namespace {

constexpr qsizetype BatchMessages = 32;
constexpr qint64 BatchBytes = 8 << 20;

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

// Errors after which a new connection may do better.
bool worthReconnecting(const ImapError &error)
{
    return error.kind == ImapError::Network || error.kind == ImapError::Timeout
        || error.kind == ImapError::Protocol;
}

} // namespace

ImapUploader::ImapUploader(ImapUploadSettings settings, const std::atomic<bool> *cancel)
    : m_settings(std::move(settings))
    , m_cancel(cancel)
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

bool ImapUploader::pause(int ms)
{
    for (int waited = 0; waited < ms; waited += 100) {
        if (m_cancel && m_cancel->load())
            return ImapError::fail(&m_error, ImapError::Cancelled, QStringLiteral("Stopped."));
        QThread::msleep(100);
    }
    return true;
}

bool ImapUploader::connectWithRetry()
{
    const ImapEndpoint endpoint = endpointOf(m_settings);
    int wait = m_settings.backoffMs;
    for (int attempt = 0;; ++attempt) {
        m_client = std::make_unique<ImapClient>(m_cancel);
        m_created.clear();
        if (m_client->connectToServer(endpoint, &m_error)
            && m_client->login(m_settings.destination.user, m_settings.password, &m_error)
            && m_client->separator(&m_separator, &m_error)) {
            m_alerts += m_client->takeAlerts();
            return true;
        }
        m_alerts += m_client->takeAlerts();
        m_client.reset();
        // A refused password or certificate is reported once: asking again
        // would only lock the account.
        if (!worthReconnecting(m_error) || attempt >= m_settings.reconnectAttempts)
            return false;
        if (!pause(wait))
            return false;
        wait *= 2;
        ++m_reconnects;
    }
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
    const bool ok = connectWithRetry() && ensureMailbox({});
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
    if (!m_batch.isEmpty() && m_batch.first().mailbox != message.mailbox && !sendBatch())
        return false;
    m_batch.append(message);
    m_batch.last().bytes = ImapSyntax::withCrLf(message.bytes);
    m_done.append(false);
    m_batchBytes += m_batch.last().bytes.size();
    if (m_batch.size() >= BatchMessages || m_batchBytes >= BatchBytes)
        return sendBatch();
    return true;
}

bool ImapUploader::flush()
{
    return m_error.isSet() ? false : m_batch.isEmpty() || sendBatch();
}

bool ImapUploader::finish()
{
    const bool ok = flush();
    if (m_client)
        m_client->logout();
    m_client.reset();
    return ok;
}

void ImapUploader::resolve(qsizetype index, ImapUploadOutcome::Kind kind, quint32 uid, const QString &refusal)
{
    m_done[index] = true;
    m_outcomes.append({ kind, m_batch[index].source, mailboxName(m_batch[index].mailbox), uid, refusal });
}

bool ImapUploader::record(const QList<std::pair<qsizetype, quint32>> &stored)
{
    if (!m_hasJournal || stored.isEmpty())
        return true;
    QList<UploadJournal::Entry> entries;
    for (const auto &[index, uid] : stored) {
        const ImapUploadMessage &message = m_batch[index];
        entries.append({ mailboxName(message.mailbox), message.source, UploadJournal::digestOf(message.bytes),
            message.bytes.size(), uid });
    }
    FileError journalError;
    if (!m_journal.append(entries, &journalError))
        return ImapError::fail(&m_error, ImapError::Journal,
            QStringLiteral("Cannot write the upload journal: %1").arg(journalError.text()));
    return true;
}

bool ImapUploader::sendBatch()
{
    bool suspect = false; // a lost connection may have taken a message without confirming it
    for (int attempt = 0;; ++attempt) {
        if (!m_client && !connectWithRetry())
            return false;
        if (sendPending(suspect)) {
            m_batch.clear();
            m_done.clear();
            m_batchBytes = 0;
            return true;
        }
        m_alerts += m_client ? m_client->takeAlerts() : QStringList();
        if (!worthReconnecting(m_error) || attempt >= m_settings.reconnectAttempts)
            return false;
        m_client.reset();
        if (!pause(m_settings.backoffMs << attempt))
            return false;
        ++m_reconnects;
        m_error = ImapError();
        suspect = true;
    }
}

bool ImapUploader::skipThoseThere(const QString &mailbox, bool suspect)
{
    if (!m_heldBefore.contains(mailbox) || suspect) {
        quint32 exists = 0;
        if (!m_client->select(mailbox, true, nullptr, &m_error, &exists))
            return false;
        if (!m_heldBefore.contains(mailbox))
            m_heldBefore.insert(mailbox, exists);
    }
    if (m_heldBefore.value(mailbox) == 0 && !suspect)
        return true;
    for (qsizetype i = 0; i < m_batch.size(); ++i) {
        const ImapUploadMessage &message = m_batch[i];
        if (m_done[i] || message.messageId.isEmpty())
            continue;
        QList<quint32> uids;
        QHash<quint32, qint64> sizes;
        if (!m_client->searchMessageId(message.messageId, &uids, &m_error)
            || !m_client->fetchSizes(uids, &sizes, &m_error))
            return false;
        for (auto it = sizes.cbegin(); it != sizes.cend(); ++it) {
            if (it.value() == message.bytes.size()) {
                if (!record({ { i, it.key() } }))
                    return false;
                resolve(i, ImapUploadOutcome::AlreadyThere, it.key());
                break;
            }
        }
    }
    return true;
}

bool ImapUploader::sendPending(bool suspect)
{
    const QStringList &folders = m_batch.first().mailbox;
    const QString mailbox = mailboxName(folders);
    if (!ensureMailbox(folders)) {
        if (m_error.kind != ImapError::Refused)
            return false;
        // A name this server will not take: its messages are refused, the run goes on.
        for (qsizetype i = 0; i < m_batch.size(); ++i) {
            if (!m_done[i])
                resolve(i, ImapUploadOutcome::Refused, 0, m_error.text);
        }
        m_error = ImapError();
        return true;
    }
    for (qsizetype i = 0; i < m_batch.size(); ++i) {
        if (m_done[i] || !m_hasJournal)
            continue;
        const ImapUploadMessage &message = m_batch[i];
        if (const auto known
            = m_journal.find(mailbox, message.source, UploadJournal::digestOf(message.bytes)))
            resolve(i, ImapUploadOutcome::AlreadyThere, known->uid);
    }
    if (std::find(m_done.cbegin(), m_done.cend(), false) == m_done.cend())
        return true;
    if (!skipThoseThere(mailbox, suspect))
        return false;

    QList<qsizetype> sent;
    QList<ImapAppendItem> items;
    for (qsizetype i = 0; i < m_batch.size(); ++i) {
        if (m_done[i])
            continue;
        sent.append(i);
        items.append({ m_batch[i].bytes, m_batch[i].flags, m_batch[i].received });
    }
    QList<ImapAppendResult> results;
    const bool ok = m_client->append(mailbox, items, &results, &m_error);
    m_alerts += m_client->takeAlerts();
    // The journal names every confirmed message, with one wait for the disk
    // a batch, before the messages count as uploaded.
    QList<std::pair<qsizetype, quint32>> stored;
    for (qsizetype k = 0; k < results.size(); ++k) {
        if (results[k].stored)
            stored.append({ sent[k], results[k].uid });
        else if (!results[k].refusal.isEmpty())
            resolve(sent[k], ImapUploadOutcome::Refused, 0, results[k].refusal);
    }
    if (!record(stored))
        return false;
    for (const auto &[index, uid] : stored)
        resolve(index, ImapUploadOutcome::Uploaded, uid);
    return ok;
}
