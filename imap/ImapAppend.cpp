// ImapClient::append: messages pipelined into one mailbox.
#include "ImapClient.h"

#include "ImapCommand.h"

namespace {

// How many APPEND commands may wait for their answer at once, and how many
// bytes may wait in the socket before the client lets it drain: enough to
// keep the line busy, few enough that a full quota stops the run soon.
constexpr qsizetype MaxInFlight = 16;
constexpr qint64 MaxUnsent = 4 << 20;

} // namespace

bool ImapClient::append(const QString &mailbox, const QList<ImapAppendItem> &items,
    QList<ImapAppendResult> *results, ImapError *error)
{
    results->clear();
    results->resize(items.size());
    if (!m_connection.isOpen())
        return ImapError::fail(error, ImapError::Network, QStringLiteral("Not connected to the server."));
    m_earlier.clear();
    QHash<QByteArray, qsizetype> inFlight; // tag -> index of its item
    ImapError stop; // [OVERQUOTA] or [TRYCREATE]: send nothing more, collect what is on its way

    const auto handle = [&](const ImapResponse &response) {
        if (response.kind == ImapResponse::Untagged) {
            takeUntagged(response);
            return;
        }
        takeCode(response);
        const auto found = inFlight.constFind(response.tag);
        if (found == inFlight.cend())
            return;
        ImapAppendResult &result = (*results)[found.value()];
        inFlight.erase(found);
        if (response.isStatus("OK")) {
            result.stored = true;
            if (response.code.name == "APPENDUID") {
                const QList<QByteArray> numbers = response.code.arguments.split(' ');
                result.uidValidity = numbers.value(0).toUInt();
                result.uid = numbers.value(1).toUInt();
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
        const ImapAppendItem &item = items[i];
        QByteArrayList flags;
        for (const QByteArray &flag : item.flags) {
            if (ImapSyntax::isValidFlag(flag) && !flags.contains(flag))
                flags.append(flag);
        }
        Command command;
        command.text("APPEND ").string(box, m_utf8);
        command.text(" (" + flags.join(' ') + ')');
        if (item.internalDate.isValid())
            command.text(' ' + ImapSyntax::internalDate(item.internalDate));
        command.text(" ").literal(item.bytes);
        const QByteArray tag = nextTag();
        inFlight.insert(tag, i);
        ImapResponse early;
        if (!send(command, tag, &early, error))
            return false;
        for (const ImapResponse &response : std::exchange(m_earlier, {}))
            handle(response);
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
