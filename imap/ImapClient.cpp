/*
 * Carries one IMAP session from greeting to logout over m_connection. run() is the core: it draws
 * a tag, send() writes the command piece by piece, and waitForEnd() reads up to the answer with
 * that tag. What arrives in between goes through takeUntagged() and takeCode(), which keep the
 * capabilities, alerts, BYE text and data that later steps decide by. Tagged ends of other
 * commands are parked in m_answered. connectToServer() must succeed before login(), and a failed
 * read or flush ends in lost().
 */
#include "ImapClient.h"

#include "ImapCommand.h"

ImapClient::ImapClient(const std::atomic<bool> *cancel)
    : m_connection(cancel)
{ }

QByteArray ImapClient::nextTag()
{
    // Pads to at least four digits and never cuts: 7 gives A0007, 12345 gives A12345.
    // connectToServer() leaves the counter running, so tags go on across a reconnect.
    return QByteArray("A") + QByteArray::number(++m_tags).rightJustified(4, '0');
}

QStringList ImapClient::takeAlerts()
{
    return std::exchange(m_alerts, {});
}

bool ImapClient::nonSynchronising(qsizetype length) const
{
    // LITERAL- allows the short form up to 4096 bytes only: a literal of 4096 bytes goes straight
    // out, one of 4097 waits for the go-ahead unless LITERAL+ is there too.
    return hasCapability("LITERAL+") || (hasCapability("LITERAL-") && length <= 4096);
}

void ImapClient::takeCode(const ImapResponse &response)
{
    if (response.code.name == "CAPABILITY") {
        // A new list replaces the old one, as capabilities can vanish as well as appear. Names go
        // in upper case because hasCapability() looks them up that way.
        m_capabilities.clear();
        for (const QByteArray &name : response.code.arguments.split(' '))
            m_capabilities.insert(name.toUpper());
    } else if (response.code.name == "UIDVALIDITY") {
        m_uidValidity = response.code.arguments.trimmed().toUInt();
    } else if (response.code.name == "ALERT" && !response.text.isEmpty()) {
        m_alerts.append(response.text);
    }
}

void ImapClient::takeUntagged(const ImapResponse &response)
{
    takeCode(response);
    if (response.status == "BYE") {
        m_bye = response.text;
    } else if (response.keyword == "CAPABILITY") {
        m_capabilities.clear();
        for (const ImapValue &value : response.data)
            m_capabilities.insert(value.bytes.toUpper());
    } else if (response.keyword == "ENABLED") {
        // Only the server's own ENABLED turns UTF-8 names on, so a refused ENABLE needs no
        // handling in login().
        for (const ImapValue &value : response.data)
            m_utf8 = m_utf8 || value.isAtom("UTF8=ACCEPT");
    } else if (!response.keyword.isEmpty()) {
        m_data.append(response);
    }
}

bool ImapClient::lost(ImapError *error)
{
    // After a failed read or flush the position in the dialogue is unknown, so the session cannot
    // go on. A plain network error gives way to the server's BYE text, unless LOGOUT asked for
    // that BYE; a timeout or cancellation keeps its own kind.
    m_connection.close();
    if (!m_bye.isEmpty() && !m_loggingOut && error && error->kind == ImapError::Network)
        ImapError::fail(error, ImapError::Bye,
            QStringLiteral("The server %1 ended the session: %2").arg(m_endpoint.host, m_bye));
    return false;
}

bool ImapClient::readResponse(ImapResponse *response, ImapError *error)
{
    if (!m_connection.read(response, error))
        return lost(error);
    // Tagged codes are taken here because both send() and waitForEnd() can meet a tagged end, even
    // that of another command. Untagged ones are left to takeUntagged().
    if (response->kind == ImapResponse::Tagged)
        takeCode(*response);
    return true;
}

// Returns false only when the connection is lost. True with *early filled means that the server
// ended the command before all its pieces were out; true with *early untouched means that the
// answer is still to come.
bool ImapClient::send(const Command &command, const QByteArray &tag, ImapResponse *early, ImapError *error)
{
    m_connection.write(tag + ' ');
    for (const Command::Piece &piece : command.pieces) {
        if (piece.kind == Command::Kind::Text) {
            m_connection.write(piece.bytes);
            continue;
        }
        const QByteArray length = QByteArray::number(piece.bytes.size());
        if (piece.kind == Command::Kind::Literal && nonSynchronising(piece.bytes.size())) {
            m_connection.write('{' + length + "+}\r\n");
            m_connection.write(piece.bytes);
            continue;
        }
        m_connection.write(
            piece.kind == Command::Kind::Literal ? '{' + length + "}\r\n" : QByteArray("\r\n"));
        if (!m_connection.flush(error))
            return lost(error);
        for (;;) { // the go-ahead, or the command's end when the server will not take the literal
            ImapResponse response;
            if (!readResponse(&response, error))
                return false;
            if (response.kind == ImapResponse::Continuation)
                break;
            if (response.kind == ImapResponse::Untagged)
                takeUntagged(response);
            else if (response.tag == tag) {
                *early = response;
                // The remaining pieces must not follow: the server has ended this command and
                // would read them as new ones.
                return true;
            } else {
                m_answered.insert(response.tag, response); // a command before this one ended
            }
        }
        m_connection.write(piece.bytes);
    }
    m_connection.write("\r\n");
    return true;
}

bool ImapClient::run(const Command &command, ImapResponse *done, ImapError *error)
{
    if (!m_connection.isOpen())
        return ImapError::fail(error, ImapError::Network, QStringLiteral("Not connected to the server."));
    m_data.clear();
    const QByteArray tag = nextTag();
    *done = ImapResponse();
    if (!send(command, tag, done, error))
        return false;
    // A tag in *done, emptied above, shows that send() has already met the command's end; waiting
    // for it again would run into the timeout.
    return !done->tag.isEmpty() || waitForEnd(tag, done, error);
}

bool ImapClient::waitForEnd(const QByteArray &tag, ImapResponse *done, ImapError *error)
{
    // With several commands on the wire, this one's end may have been read while another was
    // awaited, and it will not come a second time.
    if (const auto answered = m_answered.constFind(tag); answered != m_answered.cend()) {
        *done = *answered;
        m_answered.erase(answered);
        return true;
    }
    for (;;) {
        ImapResponse response;
        if (!readResponse(&response, error))
            return false;
        if (response.kind == ImapResponse::Untagged)
            takeUntagged(response);
        else if (response.kind == ImapResponse::Tagged && response.tag == tag) {
            *done = response;
            return true;
        } else if (response.kind == ImapResponse::Tagged) {
            m_answered.insert(response.tag, response);
        }
    }
}

bool ImapClient::failed(const ImapResponse &done, const QString &what, ImapError *error)
{
    // An answer without text falls back to its status, as in: CREATE: the server said "NO". The
    // two codes below get error kinds of their own, so that callers can tell them from an ordinary
    // refusal.
    const QString said = done.text.isEmpty() ? QString::fromLatin1(done.status) : done.text;
    const QString text = QStringLiteral("%1: the server said \"%2\"").arg(what, said);
    if (done.code.name == "OVERQUOTA")
        return ImapError::fail(error, ImapError::OverQuota, text);
    if (done.code.name == "TRYCREATE")
        return ImapError::fail(error, ImapError::TryCreate, text);
    return ImapError::fail(error, ImapError::Refused, text);
}

bool ImapClient::refreshCapabilities(ImapError *error)
{
    ImapResponse done;
    if (!run(Command().text("CAPABILITY"), &done, error))
        return false;
    return done.isStatus("OK") || failed(done, QStringLiteral("CAPABILITY"), error);
}

bool ImapClient::connectToServer(const ImapEndpoint &endpoint, ImapError *error)
{
    m_endpoint = endpoint;
    m_capabilities.clear();
    m_answered.clear();
    m_bye.clear();
    m_utf8 = false;
    m_loggingOut = false;
    if (!m_connection.open(endpoint, error))
        return false;
    ImapResponse greeting;
    if (!readResponse(&greeting, error))
        return false;
    takeUntagged(greeting);
    if (greeting.isStatus("BYE")) {
        m_connection.close();
        return ImapError::fail(error, ImapError::Bye,
            QStringLiteral("The server %1 refused the connection: %2").arg(endpoint.host, greeting.text));
    }
    if (greeting.kind != ImapResponse::Untagged
        || (!greeting.isStatus("OK") && !greeting.isStatus("PREAUTH"))) {
        m_connection.close();
        return ImapError::fail(error, ImapError::Protocol,
            QStringLiteral("%1 port %2 does not answer as an IMAP server.")
                .arg(endpoint.host)
                .arg(endpoint.port));
    }
    if (endpoint.security != ImapEndpoint::Security::StartTls)
        return !m_capabilities.isEmpty() || refreshCapabilities(error);

    // STARTTLS must come first: a server that logs the user in at once, or
    // does not offer it, would have the session run unencrypted.
    if (greeting.isStatus("PREAUTH") || (m_capabilities.isEmpty() && !refreshCapabilities(error))
        || !hasCapability("STARTTLS")) {
        if (!error || !error->isSet())
            ImapError::fail(error, ImapError::Insecure,
                QStringLiteral("The server %1 does not offer STARTTLS; connect with TLS (imaps) instead.")
                    .arg(endpoint.host));
        m_connection.close();
        return false;
    }
    ImapResponse done;
    if (!run(Command().text("STARTTLS"), &done, error))
        return false;
    if (!done.isStatus("OK")) {
        m_connection.close();
        return ImapError::fail(error, ImapError::Insecure,
            QStringLiteral("The server %1 refused STARTTLS: %2").arg(endpoint.host, done.text));
    }
    m_capabilities.clear(); // what was said before TLS is not trusted after it
    return m_connection.startTls(error) && refreshCapabilities(error);
}

bool ImapClient::login(const QString &user, const QString &password, ImapError *error)
{
    const QByteArray userBytes = user.toUtf8();
    const QByteArray passwordBytes = password.toUtf8();
    Command command;
    if (hasCapability("AUTH=PLAIN")) {
        // The part before the first NUL, an identity to act as, stays empty. User ann with
        // password pw gives NUL ann NUL pw, in Base64 AGFubgBwdw==.
        const QByteArray response = (QByteArray(1, '\0') + userBytes + '\0' + passwordBytes).toBase64();
        command.text("AUTHENTICATE PLAIN");
        // With SASL-IR the response rides on the command line and saves a round trip. Otherwise it
        // is an answer piece, which send() holds back until the server's "+".
        if (hasCapability("SASL-IR"))
            command.text(' ' + response);
        else
            command.answer(response);
    } else if (!hasCapability("LOGINDISABLED")) {
        command.text("LOGIN ").string(userBytes, false).text(" ").string(passwordBytes, false);
    } else {
        return ImapError::fail(error, ImapError::Login,
            QStringLiteral("The server %1 offers no way to log in that Mailferry supports (PLAIN or LOGIN).")
                .arg(m_endpoint.host));
    }
    ImapResponse done;
    if (!run(command, &done, error))
        return false;
    if (!done.isStatus("OK")) {
        return ImapError::fail(error, ImapError::Login,
            QStringLiteral("The server %1 refused the user name or password for %2: %3")
                .arg(m_endpoint.host, user, done.text));
    }
    // Capabilities can differ once the user is known. When the OK carried them, readResponse() has
    // stored them already.
    if (done.code.name != "CAPABILITY" && !refreshCapabilities(error))
        return false;
    if (hasCapability("UTF8=ACCEPT") && hasCapability("ENABLE")) {
        if (!run(Command().text("ENABLE UTF8=ACCEPT"), &done, error))
            return false;
    }
    return startCompression(error);
}

bool ImapClient::startCompression(ImapError *error)
{
    if (!m_endpoint.compress || !hasCapability("COMPRESS=DEFLATE") || m_connection.isCompressed())
        return true;
    ImapResponse done;
    if (!run(Command().text("COMPRESS DEFLATE"), &done, error))
        return false;
    // A refusal leaves the session as it was, uncompressed.
    return !done.isStatus("OK") || m_connection.startCompression(error);
}

void ImapClient::logout()
{
    if (!m_connection.isOpen())
        return;
    // Servers answer LOGOUT with a BYE, which lost() must not take for an error. The outcome of
    // the command does not matter, as the connection is closed either way.
    m_loggingOut = true;
    ImapResponse done;
    ImapError ignored;
    run(Command().text("LOGOUT"), &done, &ignored);
    m_connection.close();
}
