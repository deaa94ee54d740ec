#pragma once

#include "ImapError.h"
#include "ImapResponse.h"

#include <QSslSocket>
#include <QString>

#include <atomic>
#include <functional>

// Where and how to reach an IMAP server.
struct ImapEndpoint
{
    enum class Security {
        Tls, // TLS from the first byte (imaps, port 993)
        StartTls, // plain first, then STARTTLS before anything else is said
        Plain, // no encryption: only to a loopback address and only with allowPlain
    };
    QString host;
    quint16 port = 993;
    Security security = Security::Tls;
    // Certificates (PEM) trusted besides the system's authorities.
    QString caFile;
    // The caller's consent to a plain connection; it is still refused to
    // anything but a loopback address.
    bool allowPlain = false;
    // How long the connection may stay silent (no byte moving either way)
    // before it counts as lost; a transfer that moves never times out.
    int timeoutMs = 60000;
};

// One connection to a server: the socket, TLS verified against the system's
// trusted authorities (and the extra CA file) and the host name, and blocking
// reads and writes for a worker thread. Every wait is cut into short slices
// that check the cancel flag, so that a stop from another thread ends the
// wait within a fraction of a second, whatever the server does.
class ImapConnection
{
public:
    explicit ImapConnection(const std::atomic<bool> *cancel = nullptr);
    ~ImapConnection();
    ImapConnection(const ImapConnection &) = delete;
    ImapConnection &operator=(const ImapConnection &) = delete;

    // Connects and, for Security::Tls, completes the TLS handshake.
    bool open(const ImapEndpoint &endpoint, ImapError *error);
    // TLS on the open connection, after the server accepted STARTTLS.
    bool startTls(ImapError *error);
    bool isEncrypted() const { return m_socket.isEncrypted(); }
    bool isOpen() const { return m_socket.state() == QAbstractSocket::ConnectedState; }

    // Queues bytes to send; flush() waits until the socket took them.
    void write(const QByteArray &bytes);
    bool flush(ImapError *error);
    qint64 unsent() const { return m_socket.bytesToWrite(); }

    // The next response, waiting for it up to the endpoint's timeout.
    bool read(ImapResponse *response, ImapError *error);
    // A response that has already arrived, without waiting; false when none has.
    bool readArrived(ImapResponse *response, ImapError *error);

    void close();
    bool cancelled() const { return m_cancel && m_cancel->load(); }

private:
    enum class Step { Done, Wait, Failed };
    // Waits until step() says Done or Failed, in slices of 100 ms.
    bool waitFor(const std::function<Step(ImapError *)> &step, ImapError *error);
    bool encrypted(ImapError *error);
    // Bytes sent that the server has not yet acknowledged (the system's send
    // queue); -1 when the system does not say.
    qint64 unacknowledged() const;
    Step takeResponse(ImapResponse *response, ImapError *error);

    QSslSocket m_socket;
    ImapResponseReader m_reader;
    ImapEndpoint m_endpoint;
    const std::atomic<bool> *m_cancel;
};
