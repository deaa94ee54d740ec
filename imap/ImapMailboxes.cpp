// The mailbox commands of ImapClient: LIST, CREATE, SELECT, SEARCH, FETCH.
#include "ImapClient.h"

#include "ImapCommand.h"

#include <QTimeZone>

#include <algorithm>

namespace {

// "17-Jul-1996 02:44:25 -0700" (the day may have a space in front).
QDateTime parseInternalDate(const QByteArray &text)
{
    // The place in this list gives the month number, so the order matters; the lookup upper-cases
    // the server's spelling first.
    static const QByteArrayList months
        = { "JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC" };
    // Trimming drops the space in front of a one-digit day. Left in, it would make an empty first
    // part and four parts in all, and the date would be turned away.
    const QList<QByteArray> parts = text.trimmed().split(' ');
    if (parts.size() != 3)
        return {};
    const QList<QByteArray> day = parts[0].split('-');
    const QList<QByteArray> time = parts[1].split(':');
    const QByteArray &zone = parts[2];
    if (day.size() != 3 || time.size() != 3 || zone.size() != 5)
        return {};
    // "Jul" is at index 6 and becomes 7. An unknown name gives -1 + 1 = 0, which QDate takes as
    // invalid.
    const int month = static_cast<int>(months.indexOf(day[1].toUpper())) + 1;
    // Seconds east of UTC: "-0700" gives (7 * 60 + 0) * 60 * -1 = -25200.
    const int offset
        = (zone.mid(1, 2).toInt() * 60 + zone.mid(3, 2).toInt()) * 60 * (zone[0] == '-' ? -1 : 1);
    return QDateTime(QDate(day[2].toInt(), month, day[0].toInt()),
        QTime(time[0].toInt(), time[1].toInt(), time[2].toInt()), Qt::OffsetFromUTC, offset);
}

// Writes the UIDs in the form the UID commands take: 4, 7 and 9 become "4,7,9".
QByteArray uidSet(const QList<quint32> &uids)
{
    QByteArrayList numbers;
    for (quint32 uid : uids)
        numbers.append(QByteArray::number(uid));
    return numbers.join(',');
}

// Gathers the numbers of every SEARCH response, as the result may be spread over several. Zero and
// anything that is not a number are skipped, since a UID is never 0. The order is the server's.
QList<quint32> searchedUids(const QList<ImapResponse> &responses)
{
    QList<quint32> uids;
    for (const ImapResponse &response : responses) {
        if (response.keyword != "SEARCH")
            continue;
        for (const ImapValue &value : response.data) {
            bool ok = false;
            const quint32 uid = value.bytes.toUInt(&ok);
            if (ok && uid > 0)
                uids.append(uid);
        }
    }
    return uids;
}

} // namespace

// The form of the name depends on m_utf8. list() decodes with the same flag, which is what lets
// create() compare a listed name with the one it sent.
QByteArray ImapClient::mailboxArgument(const QString &name) const
{
    return ImapSyntax::encodeMailboxName(name, m_utf8);
}

// Runs LIST and reads the kept responses from m_data. *mailboxes is cleared only after the
// server's OK, so a refused command leaves the caller's old list as it was.
bool ImapClient::list(const QString &pattern, QList<ImapMailbox> *mailboxes, ImapError *error)
{
    ImapResponse done;
    Command command;
    command.text("LIST \"\" ").string(mailboxArgument(pattern), m_utf8).keeping("LIST");
    if (!run(command, &done, error))
        return false;
    if (!done.isStatus("OK"))
        return failed(done, QStringLiteral("Cannot list the mailboxes"), error);
    mailboxes->clear();
    for (const ImapResponse &response : std::as_const(m_data)) {
        // A usable entry has three values: the attribute list, the separator and the name. An
        // entry of another shape is passed over and does not fail the whole listing.
        if (response.keyword != "LIST" || response.data.size() < 3 || response.data[0].kind != ImapValue::List
            || !response.data[2].isText())
            continue;
        ImapMailbox mailbox;
        for (const ImapValue &attribute : response.data[0].items)
            mailbox.attributes.append(attribute.bytes);
        // NIL here means that the server has no hierarchy; the separator then keeps its default.
        if (response.data[1].kind == ImapValue::String) {
            // A separator is one ASCII character: anything else would split
            // names where no server means to.
            const QByteArray &separator = response.data[1].bytes;
            // The casts matter where char is signed: a byte from 0x80 up would otherwise be
            // negative and compare as less than 0x20.
            if (separator.size() != 1 || uchar(separator.at(0)) >= 0x80 || uchar(separator.at(0)) < 0x20) {
                ImapError::fail(error, ImapError::Protocol,
                    QStringLiteral(
                        "The server %1 named a hierarchy separator that is not one ASCII character.")
                        .arg(m_endpoint.host));
                return lost(error);
            }
            mailbox.separator = QLatin1Char(separator.at(0));
        }
        mailbox.name = ImapSyntax::decodeMailboxName(response.data[2].bytes, m_utf8);
        mailboxes->append(mailbox);
    }
    return true;
}

// LIST with an empty pattern is the protocol's way to ask for the separator without listing any
// mailboxes. No entry in the answer gives a null QChar, and so still counts as success.
bool ImapClient::separator(QChar *separator, ImapError *error)
{
    QList<ImapMailbox> top;
    if (!list(QString(), &top, error))
        return false;
    *separator = top.isEmpty() ? QChar() : top.first().separator;
    return true;
}

// Succeeds when the mailbox is there afterwards, whether this call made it or not, so callers may
// ask for one that exists already.
bool ImapClient::create(const QString &name, ImapError *error)
{
    ImapResponse done;
    if (!run(Command().text("CREATE ").string(mailboxArgument(name), m_utf8), &done, error))
        return false;
    if (done.isStatus("OK") || done.code.name == "ALREADYEXISTS")
        return true;
    // Servers without the code say it in words only: ask whether it is
    // there. Only a LIST that names exactly this mailbox says so; a lost
    // connection stays a lost connection, not a refusal.
    QList<ImapMailbox> found;
    // The LIST has an error of its own. If it is merely refused, the code goes on and reports the
    // server's answer to CREATE, which is still in done.
    ImapError listError;
    if (!list(name, &found, &listError) && listError.endsConnection()) {
        *error = listError;
        return false;
    }
    // The name went out as a LIST pattern, in which "*" and "%" are wildcards, so other mailboxes
    // may come back too. An entry marked \NonExistent is only a name in the hierarchy and does not
    // count.
    const bool exists = std::any_of(found.cbegin(), found.cend(), [&](const ImapMailbox &mailbox) {
        return mailbox.name == name && !mailbox.attributes.contains("\\NonExistent");
    });
    return exists || failed(done, QStringLiteral("Cannot create the mailbox \"%1\"").arg(name), error);
}

// Opens a mailbox with SELECT, or with EXAMINE when it must not be changed. The members are zeroed
// before the command runs, so a value the server leaves out reads as 0 and not as that of the
// mailbox opened before.
bool ImapClient::select(
    const QString &name, bool readOnly, quint32 *uidValidity, ImapError *error, quint32 *exists)
{
    ImapResponse done;
    Command command;
    command.text(readOnly ? "EXAMINE " : "SELECT ").string(mailboxArgument(name), m_utf8);
    m_uidValidity = 0;
    m_uidNext = 0;
    m_exists = 0;
    if (!run(command, &done, error))
        return false;
    if (!done.isStatus("OK"))
        return failed(done, QStringLiteral("Cannot open the mailbox \"%1\"").arg(name), error);
    // Both results are optional and are written only after OK.
    if (uidValidity)
        *uidValidity = m_uidValidity;
    if (exists)
        *exists = m_exists;
    return true;
}

// Finds messages of exactly this size. IMAP has no key for "equal", and LARGER and SMALLER both
// leave out their bound, so 1000 is asked for as LARGER 999 SMALLER 1001. The lower bound stops at
// 0 because the grammar has no negative numbers.
bool ImapClient::searchSize(qint64 size, QList<quint32> *uids, ImapError *error)
{
    const QByteArray command = "UID SEARCH LARGER " + QByteArray::number(std::max<qint64>(size - 1, 0))
        + " SMALLER " + QByteArray::number(size + 1);
    ImapResponse done;
    if (!run(Command().text(command).keeping("SEARCH"), &done, error))
        return false;
    if (!done.isStatus("OK"))
        return failed(done, QStringLiteral("Cannot search the mailbox"), error);
    *uids = searchedUids(m_data);
    return true;
}

// Removes messages in two steps: mark them \Deleted, then expunge just these UIDs. A plain EXPUNGE
// would also remove whatever else is marked in the mailbox, so without UIDPLUS the call is refused
// before anything is changed. When the second step fails, the messages stay marked.
bool ImapClient::expunge(const QList<quint32> &uids, ImapError *error)
{
    if (!hasCapability("UIDPLUS"))
        return ImapError::fail(
            error, ImapError::Refused, QStringLiteral("The server offers no UID EXPUNGE."));
    ImapResponse done;
    // .SILENT asks the server not to send back the new flags, which nothing here reads.
    if (!run(Command().text("UID STORE " + uidSet(uids) + " +FLAGS.SILENT (\\Deleted)"), &done, error))
        return false;
    if (!done.isStatus("OK"))
        return failed(done, QStringLiteral("Cannot mark a message for removal"), error);
    if (!run(Command().text("UID EXPUNGE " + uidSet(uids)), &done, error))
        return false;
    return done.isStatus("OK") || failed(done, QStringLiteral("Cannot remove a message"), error);
}

// A HEADER search matches any header that contains the text, so the UIDs found are candidates and
// may include a longer Message-ID.
bool ImapClient::searchMessageId(const QByteArray &messageId, QList<quint32> *uids, ImapError *error)
{
    const bool ascii = std::all_of(messageId.cbegin(), messageId.cend(), [](char c) { return c > 0; });
    Command command;
    command.text("UID SEARCH ");
    // CHARSET has to stand before the search keys, which is why the command is put together in
    // steps.
    if (!ascii && !m_utf8)
        command.text("CHARSET UTF-8 ");
    command.text("HEADER Message-ID ").string(messageId, m_utf8).keeping("SEARCH");
    ImapResponse done;
    if (!run(command, &done, error))
        return false;
    if (!done.isStatus("OK"))
        return failed(done, QStringLiteral("Cannot search the mailbox"), error);
    *uids = searchedUids(m_data);
    return true;
}

// The attributes of the FETCH responses to a UID FETCH: UID -> name -> value.
static QHash<quint32, QHash<QByteArray, ImapValue>> fetchedByUid(const QList<ImapResponse> &responses)
{
    QHash<quint32, QHash<QByteArray, ImapValue>> byUid;
    for (const ImapResponse &response : responses) {
        if (response.keyword != "FETCH" || response.data.isEmpty()
            || response.data[0].kind != ImapValue::List)
            continue;
        const QList<ImapValue> &items = response.data[0].items;
        QHash<QByteArray, ImapValue> attributes;
        // The list alternates names and values. The bound i + 1 leaves out a last name without a
        // value, and upper-casing lets callers look names up in one spelling.
        for (qsizetype i = 0; i + 1 < items.size(); i += 2)
            attributes.insert(items[i].bytes.toUpper(), items[i + 1]);
        bool ok = false;
        // A FETCH response without a UID, such as a flag change the server reports unasked, gives
        // an empty value here, fails the conversion and is dropped.
        const quint32 uid = attributes.value("UID").bytes.toUInt(&ok);
        if (ok)
            byUid.insert(uid, attributes);
    }
    return byUid;
}

// *sizes may end up with fewer entries than uids: a message that is gone simply has no response.
bool ImapClient::fetchSizes(const QList<quint32> &uids, QHash<quint32, qint64> *sizes, ImapError *error)
{
    sizes->clear();
    // An empty set is not valid in UID FETCH, so nothing is sent.
    if (uids.isEmpty())
        return true;
    ImapResponse done;
    if (!run(Command().text("UID FETCH " + uidSet(uids) + " (RFC822.SIZE)").keeping("FETCH"), &done, error))
        return false;
    if (!done.isStatus("OK"))
        return failed(done, QStringLiteral("Cannot read the sizes of messages"), error);
    const auto byUid = fetchedByUid(m_data);
    for (auto it = byUid.cbegin(); it != byUid.cend(); ++it)
        sizes->insert(it.key(), it.value().value("RFC822.SIZE").bytes.toLongLong());
    return true;
}

// BODY.PEEK[] reads the whole message without setting \Seen, as BODY[] would. The server answers
// under the name "BODY[]", which is the key looked up below.
bool ImapClient::fetchMessage(quint32 uid, ImapFetched *message, ImapError *error)
{
    ImapResponse done;
    const QByteArray command
        = "UID FETCH " + QByteArray::number(uid) + " (FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[])";
    if (!run(Command().text(command).keeping("FETCH"), &done, error))
        return false;
    if (!done.isStatus("OK"))
        return failed(done, QStringLiteral("Cannot read message %1").arg(uid), error);
    const auto byUid = fetchedByUid(m_data);
    // A UID that does not exist is no error in IMAP: the server says OK and sends no data, so
    // absence has to be checked here.
    if (!byUid.contains(uid))
        return ImapError::fail(
            error, ImapError::Refused, QStringLiteral("Message %1 is not there.").arg(uid));
    // operator[] on a const QHash returns a value, and the reference keeps that value alive to the
    // end of the function.
    const QHash<QByteArray, ImapValue> &attributes = byUid[uid];
    *message = ImapFetched();
    message->bytes = attributes.value("BODY[]").bytes;
    for (const ImapValue &flag : attributes.value("FLAGS").items)
        message->flags.append(flag.bytes);
    // A date that cannot be read leaves an invalid QDateTime; the message is still returned.
    message->internalDate = parseInternalDate(attributes.value("INTERNALDATE").bytes);
    message->size = attributes.value("RFC822.SIZE").bytes.toLongLong();
    return true;
}
