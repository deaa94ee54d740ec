/*
 * Gathers messages into batches, appends them to mailboxes on an IMAP server and keeps an outcome
 * for each one settled. add() fills m_batch; sendBatch() gives it its mailbox name, has prepare()
 * settle what needs no sending, and either puts it on m_wire or sends it alone and waits. Answers
 * are read oldest first, and take() writes the journal before it reports an upload. After a lost
 * connection the unsettled messages go through sendWaiting() on a new one, and finish() looks for
 * copies stored twice. start() must succeed before add(), and once m_error is set at the end of a
 * call, add() and flush() do nothing more.
 */
#include "ImapUploader.h"

#include "FileError.h"
#include "ImapSyntax.h"

#include <algorithm>

namespace {

// Whichever limit is reached first closes the batch. add() tests them after taking a message, so
// messages of 5 MiB and 6 MiB leave together as 11 MiB.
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
        // Set only where the settings ask for an unencrypted connection; the other cases leave the
        // endpoint's default.
        endpoint.allowPlain = true;
        break;
    }
    endpoint.caFile = settings.caFile;
    endpoint.timeoutMs = settings.timeoutMs;
    return endpoint;
}

} // namespace

// m_retry is built from m_settings, as the parameter has been moved from by then; this relies on
// m_settings being declared before m_retry. The cancel flag is not owned and must outlive the
// uploader.
ImapUploader::ImapUploader(ImapUploadSettings settings, const std::atomic<bool> *cancel)
    : m_settings(std::move(settings))
    , m_cancel(cancel)
    , m_retry(m_settings.reconnectAttempts, m_settings.backoffMs, cancel)
{ }

// Takes leave of the server if finish() or abandon() has not already let the connection go.
// Messages still gathered are not sent from here.
ImapUploader::~ImapUploader()
{
    if (m_client)
        m_client->logout();
}

// The result depends on the separator the server gave at login; before the first connection it is
// null and "/" joins the names.
QString ImapUploader::mailboxName(const QStringList &mailbox) const
{
    return ImapSyntax::joinMailboxPath(m_settings.destination.root + mailbox, m_separator);
}

bool ImapUploader::connectOnce()
{
    m_client = std::make_unique<ImapClient>(m_cancel);
    // What was created is remembered for one connection only, so ensureMailbox() asks again on a
    // new one.
    m_created.clear();
    const bool ok = m_client->connectToServer(endpointOf(m_settings), &m_error)
        && m_client->login(m_settings.destination.user, m_settings.password, &m_error)
        && m_client->separator(&m_separator, &m_error);
    // Taken before the client may be dropped, so that alerts sent along with a refused login still
    // reach the user.
    m_alerts += m_client->takeAlerts();
    // Outside this method a client that exists has logged in; sendWaiting() relies on that when it
    // reconnects only for a null m_client.
    if (!ok)
        m_client.reset();
    return ok;
}

bool ImapUploader::reconnect()
{
    while (m_retry.again(&m_error)) {
        // Cleared only once another attempt is granted: a success must leave no old error behind,
        // as add() would stop at it, and when attempts run out the reason must remain.
        m_error = ImapError();
        if (connectOnce())
            return true;
    }
    return false;
}

// The alerts are fetched first because they go with the client. The answer rests on m_error, so
// nothing may clear it between the failure and this call.
bool ImapUploader::dropConnection()
{
    if (m_client)
        m_alerts += m_client->takeAlerts();
    m_client.reset();
    return ImapRetry::worthIt(m_error);
}

bool ImapUploader::start(ImapError *error)
{
    // The journal comes before the connection, so a journal that cannot be opened ends the run
    // before the server is contacted.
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
    // An empty path below the root makes ensureMailbox() create just the root and its parents.
    const bool ok = (connectOnce() || reconnect()) && ensureMailbox({});
    if (!ok && error)
        *error = m_error;
    return ok;
}

bool ImapUploader::ensureMailbox(const QStringList &mailbox)
{
    const QStringList path = m_settings.destination.root + mailbox;
    // Parents come before children: root "Import" with folders "2020" and "May" and separator "/"
    // asks for "Import", "Import/2020" and "Import/2020/May". Names already made sure of on this
    // connection cost no command.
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
    // A batch goes out in one command to one mailbox, so a message for another mailbox closes the
    // batch gathered so far.
    if (!m_batch.messages.isEmpty() && m_batch.messages.first().mailbox != message.mailbox && !sendBatch())
        return false;
    m_batch.messages.append(message);
    // Line ends are changed before the digest and the size are taken, because both are later
    // compared with what the server holds.
    m_batch.messages.last().bytes = ImapSyntax::withCrLf(message.bytes);
    m_batch.digests.append(UploadJournal::digestOf(m_batch.messages.last().bytes));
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
    // sendBatch() reads the first message of the batch, so it must not be called on an empty one.
    return (m_batch.messages.isEmpty() || sendBatch()) && answerAll();
}

// Dropping the client here also keeps the destructor from logging out. Outcomes already gathered
// stay for takeOutcomes().
void ImapUploader::abandon()
{
    m_batch = Batch();
    m_wire.clear();
    m_afterCut.clear();
    m_client.reset();
}

bool ImapUploader::finish()
{
    // The check for double copies sends commands of its own, so it runs only after every append
    // has been answered.
    const bool ok = flush() && checkAfterCut();
    if (m_client)
        m_client->logout();
    m_client.reset();
    return ok;
}

// The done mark keeps a message out of itemsToSend(), and callers pass only messages not yet done,
// so none gets two outcomes.
void ImapUploader::resolve(
    Batch &batch, qsizetype index, ImapUploadOutcome::Kind kind, quint32 uid, const QString &refusal)
{
    batch.done[index] = true;
    m_outcomes.append({ kind, batch.messages[index].source, batch.mailbox, uid, refusal });
}

bool ImapUploader::take(Batch &batch, const QList<ImapAppendResult> &results)
{
    QList<std::pair<qsizetype, quint32>> stored;
    // Results match batch.sent by position, and a cut may leave fewer of them than messages sent.
    // A message neither stored nor refused stays undone, so a resend picks it up.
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
    // Only a confirmed message counts as success for the retry policy; merely connecting does not.
    if (!stored.isEmpty())
        m_retry.succeeded();
    for (const auto &[index, uid] : stored)
        resolve(batch, index, ImapUploadOutcome::Uploaded, uid);
    return true;
}

// Relies on examine() having learnt the mailbox, since its UID validity goes into each entry. All
// entries go in one append.
bool ImapUploader::record(const Batch &batch, const QList<std::pair<qsizetype, quint32>> &stored)
{
    if (!m_hasJournal || stored.isEmpty())
        return true;
    QList<UploadJournal::Entry> entries;
    for (const auto &[index, uid] : stored) {
        const ImapUploadMessage &message = batch.messages[index];
        entries.append({ batch.mailbox, message.source, batch.digests[index], message.bytes.size(), uid,
            m_mailboxes.value(batch.mailbox).uidValidity });
    }
    FileError journalError;
    if (!m_journal.append(entries, &journalError))
        return ImapError::fail(&m_error, ImapError::Journal,
            QStringLiteral("Cannot write the upload journal: %1").arg(journalError.text()));
    return true;
}

bool ImapUploader::sendBatch()
{
    // Emptied before anything can fail, so that the next message starts a fresh batch whatever
    // becomes of this one.
    Batch batch = std::exchange(m_batch, Batch());
    batch.mailbox = mailboxName(batch.messages.first().mailbox);
    const bool atOnce = m_client && m_client->canSendAtOnce(batch.messages.size(), batch.largest);
    // The next batch of a mailbox that was empty follows the one before it
    // at once: nothing needs asking first. Anything else waits for the
    // answers on the wire, so that its questions get their own.
    const auto known = m_mailboxes.constFind(batch.mailbox);
    // With heldBefore at 0 and no cut, prepare() settles everything from memory and the journal:
    // the mailbox is created, examined and needs no search. That is why it may run while answers
    // are still due.
    const bool follows = atOnce && !m_wire.empty() && m_wire.back().mailbox == batch.mailbox
        && known != m_mailboxes.cend() && known->heldBefore == 0;
    if (!follows && !answerAll())
        return false;
    if (!atOnce) {
        std::deque<Batch> one;
        one.push_back(std::move(batch));
        return sendWaiting(std::move(one), false);
    }
    // The batch joins the wire although it was not sent, so that resendWire() carries it over to
    // the new connection behind those before it.
    if (!prepare(batch, false)) {
        m_wire.push_back(std::move(batch));
        return resendWire();
    }
    const QList<ImapAppendItem> items = itemsToSend(batch);
    // The journal, the mailbox or a refusal settled every message; earlier batches may still wait
    // on the wire.
    if (items.isEmpty())
        return true;
    const bool sent = m_client->appendSend(batch.mailbox, items, &batch.command, &m_error);
    // Queued before the result is looked at, as a batch whose sending broke off must be sent again
    // too.
    m_wire.push_back(std::move(batch));
    if (!sent)
        return resendWire();
    // With OnTheWire at 1, the first batch returns at once; the second makes two, so the oldest
    // answer is read and one remains.
    return m_wire.size() <= OnTheWire || answerOldest();
}

bool ImapUploader::answerOldest()
{
    Batch &batch = m_wire.front();
    QList<ImapAppendResult> results;
    const bool ok = m_client->appendAnswer(batch.command, &results, &m_error);
    m_alerts += m_client->takeAlerts();
    // Runs even when reading the answer failed: messages confirmed before the loss are journalled
    // and marked done, so the resend leaves them out.
    if (!take(batch, results))
        return false;
    // resendWire() empties m_wire and sees to this batch as well, so there is nothing left to pop,
    // and the reference to the front is no longer used.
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
    // Moved out first: the answers to these commands died with the old connection and must not be
    // waited for on the new one.
    std::deque<Batch> batches = std::exchange(m_wire, {});
    return dropConnection() && sendWaiting(std::move(batches), true);
}

bool ImapUploader::sendWaiting(std::deque<Batch> batches, bool suspect)
{
    // suspect: a lost connection may have taken a message without confirming it
    while (!batches.empty()) {
        if (!m_client && !reconnect())
            return false;
        // On failure the batch stays at the front, and the next round sends only those of its
        // messages that are not done.
        if (sendPending(batches.front(), suspect)) {
            batches.pop_front();
            continue;
        }
        if (!dropConnection())
            return false;
        // Stays set for all batches after this one, so each is checked against the server before
        // it goes.
        suspect = true;
    }
    return true;
}

bool ImapUploader::examine(const QString &mailbox, bool again)
{
    const auto known = m_mailboxes.find(mailbox);
    if (known != m_mailboxes.end() && !again)
        return true;
    quint32 uidValidity = 0, exists = 0;
    if (!m_client->select(mailbox, true, &uidValidity, &m_error, &exists))
        return false;
    if (known == m_mailboxes.end()) {
        // The journal is trusted for a mailbox only while the server still
        // has it as the journal knew it: the same UID validity and at least
        // as many messages as were put there.
        const bool trusted = m_hasJournal && m_journal.countIn(mailbox, uidValidity) <= qsizetype(exists);
        m_mailboxes.insert(mailbox, { uidValidity, exists, m_client->uidNext(), trusted });
    } else if (known->uidValidity != uidValidity) {
        known->uidValidity = uidValidity; // the mailbox was made anew meanwhile
        known->journalTrusted = false;
        // At least 1, so that prepare() no longer takes the mailbox as empty at the start and
        // searches it. Together with uidNextBefore at 0 this also stops checkAfterCut() from
        // removing anything there.
        known->heldBefore = std::max<quint32>(known->heldBefore, 1);
        known->uidNextBefore = 0;
    }
    return true;
}

bool ImapUploader::findOnServer(const QByteArray &messageId, qsizetype size, const QByteArray &digest,
    quint32 fromUid, QList<quint32> *uids)
{
    uids->clear();
    QList<quint32> candidates;
    if (!messageId.isEmpty()) {
        QHash<quint32, qint64> sizes;
        if (!m_client->searchMessageId(messageId, &candidates, &m_error)
            || !m_client->fetchSizes(candidates, &sizes, &m_error))
            return false;
        for (auto it = sizes.cbegin(); it != sizes.cend(); ++it) {
            if (it.value() == size && it.key() >= fromUid)
                uids->append(it.key());
        }
        // A hash has no order, and callers take the first entry as the lowest UID.
        std::sort(uids->begin(), uids->end());
        return true;
    }
    // Without a Message-ID: a message of the same size whose bytes on the
    // server have the same digest.
    if (!m_client->searchSize(size, &candidates, &m_error))
        return false;
    std::sort(candidates.begin(), candidates.end());
    for (const quint32 uid : std::as_const(candidates)) {
        if (uid < fromUid)
            continue;
        ImapFetched fetched;
        if (m_client->fetchMessage(uid, &fetched, &m_error)) {
            if (UploadJournal::digestOf(fetched.bytes) == digest)
                uids->append(uid);
        } else if (m_error.endsConnection()) {
            return false;
        } else {
            // A message that cannot be fetched is no match, and its error must not linger, since
            // add() would take it for the end of the upload.
            m_error = ImapError(); // gone meanwhile
        }
    }
    return true;
}

bool ImapUploader::skipThoseThere(Batch &batch)
{
    for (qsizetype i = 0; i < batch.messages.size(); ++i) {
        if (batch.done[i])
            continue;
        const ImapUploadMessage &message = batch.messages[i];
        QList<quint32> uids;
        if (!findOnServer(message.messageId, message.bytes.size(), batch.digests[i], 0, &uids))
            return false;
        if (uids.isEmpty())
            continue;
        // Journalled as if just uploaded, so that a later run can recognise the message without
        // searching the server.
        if (!record(batch, { { i, uids.first() } }))
            return false;
        resolve(batch, i, ImapUploadOutcome::AlreadyThere, uids.first());
    }
    return true;
}

// Goes from cheap to costly: the mailbox name, the journal, then a search on the server. True
// means only that sending may go on; itemsToSend() tells whether anything is left. False leaves
// the reason in m_error.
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
    if (!examine(batch.mailbox, suspect))
        return false;
    const MailboxState &state = m_mailboxes[batch.mailbox];
    for (qsizetype i = 0; i < batch.messages.size() && state.journalTrusted; ++i) {
        if (batch.done[i])
            continue;
        const auto known = m_journal.find(batch.mailbox, batch.messages[i].source, batch.digests[i]);
        // An entry with UID validity 0 has nothing to compare and is accepted; any other must
        // match the mailbox as it is now.
        if (known && (known->uidValidity == 0 || known->uidValidity == state.uidValidity))
            resolve(batch, i, ImapUploadOutcome::AlreadyThere, known->uid);
    }
    // When the journal has settled the whole batch, the search on the server is spared.
    if (std::find(batch.done.cbegin(), batch.done.cend(), false) == batch.done.cend())
        return true;
    // A mailbox that was empty when the run came holds only what the run
    // confirmed, unless a cut left a message on its way.
    if (state.heldBefore == 0 && !suspect)
        return true;
    return skipThoseThere(batch);
}

bool ImapUploader::checkAfterCut()
{
    // The copies a cut connection may still have delivered have had the
    // rest of the run to land: those the run stored beside its own are
    // removed, by UID, from what the run itself put there.
    QList<StoredAfterCut> stored = std::exchange(m_afterCut, {});
    // Sorting by mailbox lets the loop select each mailbox once.
    std::stable_sort(stored.begin(), stored.end(),
        [](const StoredAfterCut &a, const StoredAfterCut &b) { return a.mailbox < b.mailbox; });
    QString selected;
    for (const StoredAfterCut &message : std::as_const(stored)) {
        const MailboxState state = m_mailboxes.value(message.mailbox);
        if (selected != message.mailbox) {
            // Opened for writing, unlike in examine(), because extra copies may be expunged.
            if (!m_client->select(message.mailbox, false, nullptr, &m_error))
                return false;
            selected = message.mailbox;
        }
        QList<quint32> uids;
        // Starting at uidNextBefore leaves copies that were there before the run out of the count.
        if (!findOnServer(message.messageId, message.size, message.digest, state.uidNextBefore, &uids))
            return false;
        if (uids.size() < 2)
            continue;
        // The UID already reported and journalled is the one to keep: with copies 41 and 45 and 45
        // confirmed, 41 goes. If the confirmed UID is unknown, the lowest stays.
        const quint32 keep = uids.contains(message.uid) ? message.uid : uids.first();
        QList<quint32> extra = uids;
        extra.removeAll(keep);
        // Only where every UID from uidNextBefore on is surely the run's own.
        const bool ours = state.uidNextBefore > 0 || state.heldBefore == 0;
        // Kept apart from m_error: a failed removal that leaves the connection alive becomes an
        // alert and does not fail the upload.
        ImapError error;
        if (ours && m_client->expunge(extra, &error))
            continue;
        if (error.endsConnection()) {
            m_error = error;
            return false;
        }
        QStringList numbers;
        for (const quint32 uid : std::as_const(uids))
            numbers.append(QString::number(uid));
        m_alerts.append(QStringLiteral("%1 is in \"%2\" twice (UIDs %3) after a lost connection; "
                                       "remove one of them by hand.")
                            .arg(FileIO::displayPath(message.source), message.mailbox,
                                numbers.join(QStringLiteral(", "))));
    }
    return true;
}

QList<ImapAppendItem> ImapUploader::itemsToSend(Batch &batch)
{
    QList<ImapAppendItem> items;
    batch.sent.clear();
    for (qsizetype i = 0; i < batch.messages.size(); ++i) {
        if (batch.done[i])
            continue;
        // Remembers which message each item stands for: with message 1 of four done, sent is 0, 2,
        // 3, and the second result belongs to message 2.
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
    if (suspect) {
        // Sent again after a cut: the first copy may still land once the
        // old connection's bytes reach the server. finish() looks again.
        for (qsizetype k = 0; k < results.size() && k < batch.sent.size(); ++k) {
            // Noted even if the append failed as a whole, since a message confirmed before the new
            // loss may have an earlier copy as well.
            if (results[k].stored) {
                const qsizetype index = batch.sent[k];
                m_afterCut.append(
                    { batch.mailbox, batch.messages[index].source, batch.messages[index].messageId,
                        batch.messages[index].bytes.size(), batch.digests[index], results[k].uid });
            }
        }
    }
    // take() comes first so that partial results are kept even when the append failed; the other
    // order would skip it and send confirmed messages again.
    return take(batch, results) && ok;
}
