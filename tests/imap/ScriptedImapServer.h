#pragma once

#include <QByteArray>
#include <QRegularExpression>

#include <arpa/inet.h>
#include <atomic>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

// A loopback IMAP server that follows a script, for the cases a real server
// will not show: floods, broken answers, silence, a server that stops
// reading. It takes one client, greets it, reads each command with its
// literals and hands it to the script (tag, upper-case verb, whole text);
// CAPABILITY, LOGIN, AUTHENTICATE and LOGOUT are answered unless the script
// returns true for them first. The script talks back with say() and may
// read slowly (readSlowly()) or not at all.
class ScriptedImapServer
{
public:
    using Script = std::function<bool(
        ScriptedImapServer &, const QByteArray &tag, const QByteArray &verb, const QByteArray &text)>;

    explicit ScriptedImapServer(Script script, QByteArray capabilities = "LITERAL+ MULTIAPPEND UIDPLUS")
        : m_script(std::move(script))
        , m_capabilities(std::move(capabilities))
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        // Little room on the way in, as on a slow link: what the script does
        // not read stays with the client.
        const int receiveBuffer = 128 << 10;
        ::setsockopt(m_listener, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        if (::bind(m_listener, reinterpret_cast<sockaddr *>(&address), size) == 0
            && ::listen(m_listener, 1) == 0
            && ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &size) == 0)
            m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~ScriptedImapServer()
    {
        m_ending = true;
        ::shutdown(m_listener, SHUT_RDWR);
        if (m_peer >= 0)
            ::shutdown(m_peer, SHUT_RDWR);
        m_thread.join();
        ::close(m_listener);
        if (m_peer >= 0)
            ::close(m_peer);
    }
    ScriptedImapServer(const ScriptedImapServer &) = delete;
    ScriptedImapServer &operator=(const ScriptedImapServer &) = delete;

    quint16 port() const { return m_port; }
    // Whole commands received, in order (literals in place).
    QByteArrayList commands() const { return m_commands; }

    // Sends the bytes in full; false when the client is gone.
    bool say(const QByteArray &bytes)
    {
        for (qsizetype at = 0; at < bytes.size();) {
            const ssize_t n = ::send(m_peer, bytes.constData() + at, size_t(bytes.size() - at), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            at += n;
        }
        return true;
    }
    // The rest of the client's literal, read chunk bytes at a time with a
    // pause between: a slow link.
    void readSlowly(qsizetype chunk, int pauseMs) { m_slowChunk = chunk, m_slowPauseMs = pauseMs; }
    // Before each go-ahead, waits a moment and counts the synchronising
    // literals whose bytes came before it (a client must wait for it).
    void watchEarlyLiterals() { m_watchEarly = true; }
    int earlyLiterals() const { return m_early; }
    // Stops reading from the client: its writes fill the socket and stall.
    void stopReading() { m_reading = false; }
    // Drops the connection, as a network failure does.
    void hangUp() { ::shutdown(m_peer, SHUT_RDWR); }

private:
    bool fill()
    {
        while (!m_reading && !m_ending)
            ::usleep(10000);
        if (m_slowChunk > 0)
            ::usleep(useconds_t(m_slowPauseMs) * 1000);
        QByteArray chunk(m_slowChunk > 0 ? m_slowChunk : 65536, Qt::Uninitialized);
        const ssize_t n = ::read(m_peer, chunk.data(), size_t(chunk.size()));
        if (n <= 0)
            return false;
        m_buffer.append(chunk.constData(), n);
        return true;
    }
    bool line(QByteArray *text)
    {
        qsizetype end;
        while ((end = m_buffer.indexOf("\r\n")) < 0) {
            if (!fill())
                return false;
        }
        *text = m_buffer.left(end);
        m_buffer.remove(0, end + 2);
        return true;
    }
    bool command(QByteArray *text)
    {
        text->clear();
        static const QRegularExpression literal(QStringLiteral("\\{(\\d+)(\\+?)\\}$"));
        for (QByteArray part; line(&part);) {
            text->append(part);
            const QRegularExpressionMatch match = literal.match(QString::fromLatin1(part));
            if (!match.hasMatch())
                return true;
            if (match.captured(2).isEmpty()) {
                pollfd wait { m_peer, POLLIN, 0 };
                if (m_watchEarly && (!m_buffer.isEmpty() || ::poll(&wait, 1, 300) > 0))
                    ++m_early;
                say("+ go ahead\r\n");
            }
            const qsizetype length = match.captured(1).toLongLong();
            while (m_buffer.size() < length) {
                if (!fill())
                    return false;
            }
            text->append("\r\n").append(m_buffer.left(length));
            m_buffer.remove(0, length);
        }
        return false;
    }
    void serve()
    {
        m_peer = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (m_peer < 0)
            return;
        say("* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN SASL-IR " + m_capabilities + "] ready\r\n");
        for (QByteArray text; command(&text);) {
            m_commands.append(text);
            const QByteArray tag = text.left(text.indexOf(' '));
            const QByteArray verb = text.mid(tag.size() + 1).split(' ').value(0).toUpper();
            if (m_script(*this, tag, verb, text))
                continue;
            if (verb == "CAPABILITY")
                say("* CAPABILITY IMAP4rev1 AUTH=PLAIN SASL-IR " + m_capabilities + "\r\n");
            if (verb == "LOGOUT")
                say("* BYE bye\r\n");
            say(tag + " OK done\r\n");
            if (verb == "LOGOUT")
                break;
        }
    }

    Script m_script;
    QByteArray m_capabilities;
    int m_listener = -1;
    int m_peer = -1;
    quint16 m_port = 0;
    std::thread m_thread;
    QByteArray m_buffer;
    QByteArrayList m_commands;
    qsizetype m_slowChunk = 0;
    int m_slowPauseMs = 0;
    std::atomic<bool> m_watchEarly { false };
    std::atomic<int> m_early { 0 };
    std::atomic<bool> m_reading { true };
    std::atomic<bool> m_ending { false };
};
