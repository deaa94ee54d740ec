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

// The UIDs of a uid-set ("4:6,9"), in order, at most limit of them: a
// server's answer never names more UIDs than messages were sent.
QList<quint32> uidsOf(const QByteArray &set, qsizetype limit)
{
    QList<quint32> uids;
    for (const QByteArray &range : set.split(',')) {
        const qsizetype colon = range.indexOf(':');
        bool firstOk = false, lastOk = false;
        const quint32 first = range.left(colon < 0 ? range.size() : colon).toUInt(&firstOk);
        const quint32 last = colon < 0 ? first : range.mid(colon + 1).toUInt(&lastOk);
        if (!firstOk || (colon >= 0 && !lastOk))
            return {};
        for (qint64 uid = std::min(first, last); uid <= std::max(first, last); ++uid) {
            if (uids.size() >= limit)
                return uids;
            uids.append(quint32(uid));
        }
    }
    return uids;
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
    if (!m_connection.isOpen())
        return ImapError::fail(error, ImapError::Network, QStringLiteral("Not connected to the server."));
    m_data.clear(); // what the server says of earlier appends (EXISTS, RECENT) serves nobody
    const QByteArray box = mailboxArgument(mailbox);
    Command command;
    for (qsizetype i = 0; i < items.size(); ++i)
        command.pieces += appendCommand(box, m_utf8, items[i], i == 0).pieces;
    *sent = { nextTag(), mailbox, items };
    ImapResponse early; // the server's end before every literal went out: it will not take them
    if (!send(command, sent->tag, &early, error))
        return false;
    if (!early.tag.isEmpty())
        m_answered.insert(early.tag, early);
    return true;
}

bool ImapClient::appendAnswer(const ImapSentAppend &sent, QList<ImapAppendResult> *results, ImapError *error)
{
    results->clear();
    results->resize(sent.items.size());
    ImapResponse done;
    if (!waitForEnd(sent.tag, &done, error))
        return false;
    if (done.isStatus("OK")) {
        // One transaction: every message is there, or none is.
        QList<quint32> uids;
        quint32 uidValidity = 0;
        if (done.code.name == "APPENDUID") {
            const QList<QByteArray> arguments = done.code.arguments.split(' ');
            uidValidity = arguments.value(0).toUInt();
            uids = uidsOf(arguments.value(1), sent.items.size());
        }
        for (qsizetype i = 0; i < sent.items.size(); ++i)
            (*results)[i] = { true, uids.size() == sent.items.size() ? uids[i] : 0, uidValidity, {} };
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
    QHash<QByteArray, qsizetype> inFlight; // tag -> index of its item
    ImapError stop; // [OVERQUOTA] or [TRYCREATE]: send nothing more, collect what is on its way

    const auto handle = [&](const ImapResponse &response) {
        if (response.kind == ImapResponse::Untagged) {
            takeUntagged(response);
            return;
        }
        takeCode(response);
        const auto found = inFlight.constFind(response.tag);
        if (found == inFlight.cend()) {
            if (response.kind == ImapResponse::Tagged)
                m_answered.insert(response.tag, response); // another command on the wire
            return;
        }
        ImapAppendResult &result = (*results)[found.value()];
        inFlight.erase(found);
        if (response.isStatus("OK")) {
            result.stored = true;
            if (response.code.name == "APPENDUID") {
                const QList<QByteArray> numbers = response.code.arguments.split(' ');
                result.uidValidity = numbers.value(0).toUInt();
                result.uid = uidsOf(numbers.value(1), 1).value(0);
            }
        } else if (response.code.name == "OVERQUOTA" || response.code.name == "TRYCREATE") {
            if (!stop.isSet())
                failed(response, QStringLiteral("Cannot add messages to \"%1\"").arg(mailbox), &stop);
        } else {
            result.refusal = response.text.isEmpty() ? QString::fromLatin1(response.status) : response.text;
        }
    };
    const auto takeArrived = [&]() {
        for (;;) {
            ImapResponse response;
            ImapError readError;
            if (!m_connection.readArrived(&response, &readError)) {
                if (!readError.isSet())
                    return true;
                *error = readError;
                return lost(error);
            }
            handle(response);
        }
    };
    const auto takeOne = [&]() {
        ImapResponse response;
        if (!readResponse(&response, error))
            return false;
        handle(response);
        return true;
    };

    const QByteArray box = mailboxArgument(mailbox);
    for (qsizetype i = 0; i < items.size() && !stop.isSet(); ++i) {
        if (m_connection.cancelled())
            return ImapError::fail(error, ImapError::Cancelled, QStringLiteral("Stopped."));
        while (inFlight.size() >= MaxInFlight) {
            if (!takeOne())
                return false;
        }
        if (!takeArrived())
            return false;
        const Command command = appendCommand(box, m_utf8, items[i], true);
        const QByteArray tag = nextTag();
        inFlight.insert(tag, i);
        ImapResponse early;
        if (!send(command, tag, &early, error))
            return false;
        for (auto answered = m_answered.begin(); answered != m_answered.end();) {
            if (!inFlight.contains(answered.key())) {
                ++answered;
                continue;
            }
            const ImapResponse response = *answered;
            answered = m_answered.erase(answered);
            handle(response);
        }
        if (!early.tag.isEmpty())
            handle(early);
        if (m_connection.unsent() > MaxUnsent && !m_connection.flush(error))
            return lost(error);
    }
    if (!m_connection.flush(error))
        return lost(error);
    while (!inFlight.isEmpty()) {
        if (!takeOne())
            return false;
    }
    if (stop.isSet())
        return ImapError::fail(error, stop.kind, stop.text);
    return true;
}
