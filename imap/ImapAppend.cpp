// ImapClient::append: messages into one mailbox, in one MULTIAPPEND command
// or pipelined one a command.
#include "ImapClient.h"

#include "ImapCommand.h"

namespace {

// How many APPEND commands may wait for their answer at once, and how many
// bytes may wait in the socket before the client lets it drain: enough to
// keep the line busy, few enough that a full quota stops the run soon.
constexpr qsizetype MaxInFlight = 16;
constexpr qint64 MaxUnsent = 4 << 20;

// The UID validity and the UIDs of an APPENDUID code ("7 4:6,9"), one UID
// for each of count messages, in order. False for anything else: a zero, a
// number past 32 bits, or more or fewer UIDs than messages were sent.
bool appendUids(const QByteArray &arguments, qsizetype count, quint32 *uidValidity, QList<quint32> *uids)
{
    const QList<QByteArray> parts = arguments.trimmed().split(' ');
    bool ok = false;
    *uidValidity = parts.size() == 2 ? parts[0].toUInt(&ok) : 0;
    if (!ok || *uidValidity == 0)
        return false;
    uids->clear();
    for (const QByteArray &range : parts[1].split(',')) {
        const qsizetype colon = range.indexOf(':');
        bool firstOk = false, lastOk = true;
        const quint32 first = range.left(colon < 0 ? range.size() : colon).toUInt(&firstOk);
        const quint32 last = colon < 0 ? first : range.mid(colon + 1).toUInt(&lastOk);
        if (!firstOk || !lastOk || first == 0 || last == 0)
            return false;
        const quint32 low = std::min(first, last), high = std::max(first, last);
        if (qint64(high) - low + 1 > count - uids->size())
            return false;
        for (quint64 uid = low; uid <= high; ++uid)
            uids->append(quint32(uid));
    }
    return uids->size() == count;
}

bool badAppendUid(const QString &host, ImapError *error)
{
    return ImapError::fail(error, ImapError::Protocol,
        QStringLiteral("The server %1 named impossible UIDs for the messages it stored (APPENDUID).")
            .arg(host));
}

} // namespace

// One message's part of an APPEND command; the first one names the mailbox.
ImapClient::Command ImapClient::appendCommand(
    const QByteArray &box, bool utf8, const ImapAppendItem &item, bool first)
{
    QByteArrayList flags;
    for (const QByteArray &flag : item.flags) {
        if (ImapSyntax::isValidFlag(flag) && !flags.contains(flag))
            flags.append(flag);
    }
    ImapClient::Command command;
    if (first)
        command.text("APPEND ").string(box, utf8);
    command.text(" (" + flags.join(' ') + ')');
    if (item.internalDate.isValid())
        command.text(' ' + ImapSyntax::internalDate(item.internalDate));
    command.text(" ").literal(item.bytes);
    return command;
}

bool ImapClient::append(const QString &mailbox, const QList<ImapAppendItem> &items,
    QList<ImapAppendResult> *results, ImapError *error)
{
    if (items.size() < 2 || !hasCapability("MULTIAPPEND"))
        return appendEach(mailbox, items, results, error);
    ImapSentAppend sent;
    return appendSend(mailbox, items, &sent, error) && appendAnswer(sent, results, error);
}

bool ImapClient::canSendAtOnce(qsizetype count, qsizetype largest) const
{
    return count > 0 && (count == 1 || hasCapability("MULTIAPPEND")) && nonSynchronising(largest);
}

bool ImapClient::appendSend(
    const QString &mailbox, const QList<ImapAppendItem> &items, ImapSentAppend *sent, ImapError *error)
{
    const QByteArray box = mailboxArgument(mailbox);
    Command command;
    for (qsizetype i = 0; i < items.size(); ++i)
        command.pieces += appendCommand(box, m_utf8, items[i], i == 0).pieces;
    *sent = { {}, mailbox, items };
    return send(command, &sent->tag, error);
}

bool ImapClient::appendAnswer(const ImapSentAppend &sent, QList<ImapAppendResult> *results, ImapError *error)
{
    results->clear();
    results->resize(sent.items.size());
    ImapResponse done;
    if (!wait(sent.tag, &done, error))
        return false;
    if (done.isStatus("OK")) {
        // One transaction: every message is there, or none is.
        QList<quint32> uids;
        quint32 uidValidity = 0;
        if (done.code.name == "APPENDUID"
            && !appendUids(done.code.arguments, sent.items.size(), &uidValidity, &uids)) {
            for (ImapAppendResult &result : *results)
                result.stored = true;
            badAppendUid(m_endpoint.host, error);
            return lost(error);
        }
        for (qsizetype i = 0; i < sent.items.size(); ++i)
            (*results)[i] = { true, uids.isEmpty() ? 0 : uids[i], uidValidity, {} };
        return true;
    }
    if (done.code.name == "TRYCREATE" || (sent.items.size() == 1 && done.code.name == "OVERQUOTA"))
        return failed(done, QStringLiteral("Cannot add messages to \"%1\"").arg(sent.mailbox), error);
    if (sent.items.size() == 1) {
        (*results)[0].refusal = done.text.isEmpty() ? QString::fromLatin1(done.status) : done.text;
        return true;
    }
    // One message spoiled the batch (too large, bad syntax), or the batch
    // does not fit in the quota: nothing was stored. One command a message
    // tells which message the server refuses, and stores what still fits.
    return appendEach(sent.mailbox, sent.items, results, error);
}

bool ImapClient::appendEach(const QString &mailbox, const QList<ImapAppendItem> &items,
    QList<ImapAppendResult> *results, ImapError *error)
{
    results->clear();
    results->resize(items.size());
    if (!m_connection.isOpen())
        return ImapError::fail(error, ImapError::Network, QStringLiteral("Not connected to the server."));
    qsizetype waiting = 0;
    ImapError stop; // [OVERQUOTA] or [TRYCREATE]: send nothing more, collect what is on its way
    ImapError broken; // an answer that breaks the protocol
    // The answer to the APPEND of item i, as the queue hands it over.
    const auto answerOf = [&](qsizetype i) {
        return [&, i](const ImapResponse &response) {
            --waiting;
            ImapAppendResult &result = (*results)[i];
            if (response.isStatus("OK")) {
                result.stored = true;
                QList<quint32> uids;
                if (response.code.name == "APPENDUID") {
                    if (appendUids(response.code.arguments, 1, &result.uidValidity, &uids))
                        result.uid = uids.first();
                    else if (!broken.isSet())
                        badAppendUid(m_endpoint.host, &broken);
                }
            } else if (response.code.name == "OVERQUOTA" || response.code.name == "TRYCREATE") {
                if (!stop.isSet())
                    failed(response, QStringLiteral("Cannot add messages to \"%1\"").arg(mailbox), &stop);
            } else {
                result.refusal
                    = response.text.isEmpty() ? QString::fromLatin1(response.status) : response.text;
            }
        };
    };
    // Every way out while answers are due ends the connection, so that the
    // queue never calls back into this frame once it is gone.
    const auto check = [&](bool ok) {
        if (ok && broken.isSet())
            *error = broken;
        if (!ok || broken.isSet())
            return lost(error);
        return true;
    };

    const QByteArray box = mailboxArgument(mailbox);
    for (qsizetype i = 0; i < items.size() && !stop.isSet(); ++i) {
        if (m_connection.cancelled()) {
            ImapError::fail(error, ImapError::Cancelled, QStringLiteral("Stopped."));
            return lost(error);
        }
        while (waiting >= MaxInFlight) {
            if (!check(step(error)))
                return false;
        }
        if (!check(stepArrived(error)))
            return false;
        QByteArray tag;
        ++waiting;
        if (!check(send(appendCommand(box, m_utf8, items[i], true), &tag, error, answerOf(i))))
            return false;
        if (m_connection.unsent() > MaxUnsent && !check(m_connection.flush(error)))
            return false;
    }
    if (!check(m_connection.flush(error)))
        return false;
    while (waiting > 0) {
        if (!check(step(error)))
            return false;
    }
    if (stop.isSet())
        return ImapError::fail(error, stop.kind, stop.text);
    return true;
}
