#pragma once

#include "ImapConnection.h"

#include <QByteArrayList>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QStringList>

#include <atomic>

// A mailbox as LIST names it: the name decoded, the server's separator.
struct ImapMailbox
{
    QString name;
    QChar separator; // null when the server has no hierarchy
    QByteArrayList attributes; // \Noselect, \HasChildren, ...
};

// One message to append: its bytes (lines ending in CR LF), its flags and the
// date the server keeps as its internal date (none: the server's clock).
struct ImapAppendItem
{
    QByteArray bytes;
    QByteArrayList flags;
    QDateTime internalDate;
};

// What became of one appended message.
struct ImapAppendResult
{
    bool stored = false;
    quint32 uid = 0; // from APPENDUID, 0 when the server does not say (no UIDPLUS)
    quint32 uidValidity = 0;
    QString refusal; // the server's words when it refused this message alone
};

// An append on its way: sent in one command, its answer not yet read.
struct ImapSentAppend
{
    QByteArray tag;
    QString mailbox;
    QList<ImapAppendItem> items;
};

// A message as FETCH returns it.
struct ImapFetched
{
    QByteArray bytes;
    QByteArrayList flags;
    QDateTime internalDate;
    qint64 size = -1;
};

// A small blocking IMAP client for a worker thread: one session with one
// server. Every call waits for the server's answer and returns false with an
// ImapError when it fails; an error whose endsConnection() holds leaves the
// client disconnected, and the caller may connect again. The cancel flag may
// be set from any thread: the waiting call then returns within a fraction of a
// second with ImapError::Cancelled. Nothing here logs; the password is sent
// to the server and kept nowhere else.
class ImapClient
{
public:
    explicit ImapClient(const std::atomic<bool> *cancel = nullptr);

    // Connects, reads the greeting and the capabilities, and for
    // Security::StartTls upgrades the connection before anything else.
    bool connectToServer(const ImapEndpoint &endpoint, ImapError *error);
    // AUTHENTICATE PLAIN, or the LOGIN command where the server offers no
    // PLAIN and allows LOGIN. A refusal is ImapError::Login with the server's
    // words; the client never tries again on its own. Afterwards UTF-8
    // mailbox names are enabled where the server accepts them, and
    // COMPRESS=DEFLATE where it offers that and the endpoint allows it.
    bool login(const QString &user, const QString &password, ImapError *error);
    void logout();
    bool isConnected() const { return m_connection.isOpen(); }
    bool isCompressed() const { return m_connection.isCompressed(); }

    bool hasCapability(const QByteArray &name) const { return m_capabilities.contains(name.toUpper()); }
    bool utf8Names() const { return m_utf8; }
    // The texts of [ALERT] responses since the last call: the server wants
    // them shown to the user.
    QStringList takeAlerts();

    // The hierarchy separator of the server's personal namespace.
    bool separator(QChar *separator, ImapError *error);
    // LIST "" pattern.
    bool list(const QString &pattern, QList<ImapMailbox> *mailboxes, ImapError *error);
    // Creates the mailbox; one that exists already is no error.
    bool create(const QString &name, ImapError *error);
    // SELECT (EXAMINE when readOnly); *uidValidity and *exists (the number
    // of messages) from the server's answer.
    bool select(const QString &name, bool readOnly, quint32 *uidValidity, ImapError *error,
        quint32 *exists = nullptr);
    // UIDs in the selected mailbox of the messages whose Message-ID header
    // holds messageId.
    bool searchMessageId(const QByteArray &messageId, QList<quint32> *uids, ImapError *error);
    // RFC822.SIZE of these UIDs in the selected mailbox.
    bool fetchSizes(const QList<quint32> &uids, QHash<quint32, qint64> *sizes, ImapError *error);
    // Bytes, flags, internal date and size of one UID in the selected mailbox.
    bool fetchMessage(quint32 uid, ImapFetched *message, ImapError *error);

    // Appends the items to the mailbox: in one command where the server
    // announces MULTIAPPEND, else several commands on the wire at once
    // (non-synchronising literals where the server allows them). A message the
    // server refuses gets its refusal in (*results)[i] and the others go on.
    // Returns false when the whole run must stop or reconnect (connection
    // lost, BYE, [OVERQUOTA], [TRYCREATE], cancelled); *results still tells
    // which items were stored before that.
    bool append(const QString &mailbox, const QList<ImapAppendItem> &items, QList<ImapAppendResult> *results,
        ImapError *error);
    // Whether count messages, the largest of that many bytes, go out in one
    // command without waiting for the server's go-ahead (MULTIAPPEND, or a
    // single message, with non-synchronising literals), so that the next
    // command can follow them onto the wire while the server still stores them.
    bool canSendAtOnce(qsizetype count, qsizetype largest) const;
    // Sends the items in one command and returns without its answer, which
    // appendAnswer() then waits for; further commands may go out meanwhile.
    bool appendSend(
        const QString &mailbox, const QList<ImapAppendItem> &items, ImapSentAppend *sent, ImapError *error);
    // The answer to a sent append, as append() gives it.
    bool appendAnswer(const ImapSentAppend &sent, QList<ImapAppendResult> *results, ImapError *error);

private:
    struct Command;

    QByteArray mailboxArgument(const QString &name) const;
    // One APPEND a message, pipelined: a refusal concerns that message alone.
    bool appendEach(const QString &mailbox, const QList<ImapAppendItem> &items,
        QList<ImapAppendResult> *results, ImapError *error);
    static Command appendCommand(const QByteArray &box, bool utf8, const ImapAppendItem &item, bool first);
    bool send(const Command &command, const QByteArray &tag, ImapResponse *early, ImapError *error);
    bool run(const Command &command, ImapResponse *done, ImapError *error);
    // Reads until the tagged end of this command; the ends of other commands
    // on the wire are kept for their own callers.
    bool waitForEnd(const QByteArray &tag, ImapResponse *done, ImapError *error);
    bool readResponse(ImapResponse *response, ImapError *error);
    void takeUntagged(const ImapResponse &response);
    void takeCode(const ImapResponse &response);
    bool failed(const ImapResponse &done, const QString &what, ImapError *error);
    bool lost(ImapError *error);
    bool refreshCapabilities(ImapError *error);
    bool startCompression(ImapError *error);
    bool nonSynchronising(qsizetype length) const;
    QByteArray nextTag();

    ImapConnection m_connection;
    ImapEndpoint m_endpoint;
    QSet<QByteArray> m_capabilities;
    QStringList m_alerts;
    QString m_bye; // the text of the server's BYE, when it sent one
    QList<ImapResponse> m_data; // data responses of the running command
    QHash<QByteArray, ImapResponse> m_answered; // tagged ends read while waiting for another command
    quint32 m_uidValidity = 0; // of the mailbox last selected
    bool m_utf8 = false;
    bool m_loggingOut = false;
    quint32 m_tags = 0;
};
