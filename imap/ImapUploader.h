#pragma once

#include "ImapClient.h"
#include "ImapDestination.h"
#include "ImapRetry.h"
#include "UploadJournal.h"

#include <QSet>

#include <atomic>
#include <deque>
#include <memory>

// How to reach the account and how hard to try.
struct ImapUploadSettings
{
    ImapDestination destination;
    QString password; // held in memory only, sent only to the server
    QString caFile;
    int timeoutMs = 60000;
    // After a connection is lost: this many new connections, waiting
    // backoffMs, then twice as long, and so on, before the run gives up
    // (ImapRetry).
    int reconnectAttempts = 4;
    int backoffMs = 1000;
    // The upload journal; none when empty (messages already there are then
    // recognised by Message-ID and size alone).
    QByteArray journalPath;
};

// One message to upload.
struct ImapUploadMessage
{
    QStringList mailbox; // the folder names below the destination's root
    QByteArray source; // the stored message it came from, for the journal and the report
    QByteArray bytes; // as the server is to keep it; line ends become CR LF
    QByteArrayList flags;
    QDateTime received; // the internal date; none: the server's clock
    QByteArray messageId; // its Message-ID header, angle brackets included; may be empty
};

// What became of one message.
struct ImapUploadOutcome
{
    enum Kind { Uploaded, AlreadyThere, Refused };
    Kind kind = Uploaded;
    QByteArray source;
    QString mailbox; // the server's name of the mailbox
    quint32 uid = 0; // 0 when the server did not say
    QString refusal; // the server's words for a refused message
};

// Uploads messages into mailboxes below the destination's root folder, the
// tree made with the server's separator. Messages are sent in batches, one
// mailbox at a time; where the server takes a batch without a go-ahead, the
// next batch of the mailbox follows it onto the wire before its answer comes,
// so that the server stores one batch while the next arrives. The confirmed
// appends of a batch are written to the journal, and it to the disk, before
// they count as uploaded. A message the journal names, or (where the journal
// cannot tell: a mailbox that held messages before, or a batch cut by a lost connection) one with the same
// Message-ID and size in the mailbox, is not sent again. A lost connection or a silent server is met with a
// few new connections after growing pauses; a refused login, an untrusted certificate, BYE, a full quota and
// Stop end the upload with the reason.
class ImapUploader
{
public:
    explicit ImapUploader(ImapUploadSettings settings, const std::atomic<bool> *cancel = nullptr);
    ~ImapUploader();

    // Opens the journal, connects, logs in and creates the root folder.
    bool start(ImapError *error);
    // Takes one message; sends a batch when enough have gathered or the
    // mailbox changes. False when the upload must end (error() says why).
    bool add(const ImapUploadMessage &message);
    // Sends what has gathered and waits for every answer, so that the
    // caller holds no message that is still on its way.
    bool flush();
    // Flushes and logs out.
    bool finish();
    // After a stop: lets go of every message not yet confirmed (their
    // outcomes never come) and of the connection, without a word to the
    // server, which may be the one that stopped reading.
    void abandon();

    const ImapError &error() const { return m_error; }
    // What became of each message since the last call, in the order sent.
    QList<ImapUploadOutcome> takeOutcomes() { return std::exchange(m_outcomes, {}); }
    // [ALERT] texts of the server since the last call, for the user.
    QStringList takeAlerts() { return std::exchange(m_alerts, {}); }
    QString mailboxName(const QStringList &mailbox) const;
    int reconnects() const { return m_retry.total(); }

private:
    // Messages for one mailbox that go in one command, and what became of them.
    struct Batch
    {
        QList<ImapUploadMessage> messages;
        QList<QByteArray> digests; // of their bytes, for the journal
        QList<bool> done;
        qint64 bytes = 0;
        qsizetype largest = 0; // bytes of the largest message
        QString mailbox; // the server's name
        QList<qsizetype> sent; // the messages in the last command sent
        ImapSentAppend command; // that command, while it waits for its answer
    };

    // Connects, logs in and learns the separator, once.
    bool connectOnce();
    // New connections by the one policy (m_retry) until one works.
    bool reconnect();
    // Lets the connection go after m_error; whether a new one may do better.
    bool dropConnection();
    bool sendBatch();
    // Sends the batches one by one and waits for each answer; after a lost
    // connection, connects again and sends what is not done yet.
    bool sendWaiting(std::deque<Batch> batches, bool suspect);
    bool sendPending(Batch &batch, bool suspect);
    // What is known before sending: a mailbox the server refuses, messages
    // the journal or the mailbox already has.
    bool prepare(Batch &batch, bool suspect);
    QList<ImapAppendItem> itemsToSend(Batch &batch);
    bool answerOldest();
    bool answerAll();
    // After a lost connection: the batches on the wire again, on a new connection.
    bool resendWire();
    bool ensureMailbox(const QStringList &mailbox);
    // Opens the mailbox read-only the first time (again: after a cut) and
    // learns what it held and whether the journal still holds for it.
    bool examine(const QString &mailbox, bool again);
    // The UIDs, from fromUid on, of the messages in the selected mailbox that
    // are this message: the same Message-ID and size, or without a
    // Message-ID, the same size and digest of the server's copy.
    bool findOnServer(const QByteArray &messageId, qsizetype size, const QByteArray &digest, quint32 fromUid,
        QList<quint32> *uids);
    // Messages of the batch that are on the server already count as there.
    bool skipThoseThere(Batch &batch);
    // Messages sent again after a cut, looked for once more: where the run
    // stored one twice, its extra copy is removed (UIDPLUS) or named.
    bool checkAfterCut();
    void resolve(Batch &batch, qsizetype index, ImapUploadOutcome::Kind kind, quint32 uid,
        const QString &refusal = {});
    // Journals and counts the messages of the last command that the server
    // stored or refused.
    bool take(Batch &batch, const QList<ImapAppendResult> &results);
    // Writes the journal's entries of these messages of the batch (index, UID).
    bool record(const Batch &batch, const QList<std::pair<qsizetype, quint32>> &stored);

    ImapUploadSettings m_settings;
    const std::atomic<bool> *m_cancel;
    std::unique_ptr<ImapClient> m_client;
    UploadJournal m_journal;
    bool m_hasJournal = false;
    QChar m_separator;
    QSet<QString> m_created; // mailboxes this session made sure of
    // What the run learnt of a mailbox when it first opened it.
    struct MailboxState
    {
        quint32 uidValidity = 0;
        quint32 heldBefore = 0; // messages it held then
        quint32 uidNextBefore = 0; // every UID from here on was given to this run
        bool journalTrusted = false;
    };
    QHash<QString, MailboxState> m_mailboxes;
    // A message stored after a cut, as checkAfterCut() looks for it.
    struct StoredAfterCut
    {
        QString mailbox;
        QByteArray source;
        QByteArray messageId;
        qsizetype size = 0;
        QByteArray digest;
        quint32 uid = 0;
    };
    QList<StoredAfterCut> m_afterCut;
    Batch m_batch; // gathering
    std::deque<Batch> m_wire; // sent, oldest first, their answers not yet read
    QList<ImapUploadOutcome> m_outcomes;
    QStringList m_alerts;
    ImapError m_error;
    ImapRetry m_retry;
};
