#pragma once

#include "ImapError.h"
#include "ImapResponse.h"

#include <QSslSocket>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class ImapDeflate;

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
    // How long the server may stay silent before the connection counts as lost.
    int timeoutMs = 60000;
    // COMPRESS=DEFLATE after the login where the server offers it.
    bool compress = true;
};

// One connection to a server: the socket, TLS verified against the system's
// trusted authorities (and the extra CA file) and the host name, and blocking
// reads and writes for a worker thread. Every wait is cut into short slices
// that check the cancel flag, so that a stop from another thread ends the
// wait within a fraction of a second, whatever the server does.
//
// With startCompression() every byte after it is deflated on the way out and
// inflated on the way in (COMPRESS=DEFLATE); the callers keep writing and
// reading plain bytes. What write() took goes out completely, readable for
// the server, as soon as the connection waits for anything (flush(), read())
// or is asked for an answer that has arrived.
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
    // Compresses both directions from here on; call it right after the
    // server's OK to COMPRESS DEFLATE. Lasts until the connection is opened again.
    bool startCompression(ImapError *error);
    bool isCompressed() const { return m_deflate != nullptr; }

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
    Step takeResponse(ImapResponse *response, ImapError *error);
    // Gives the reader more of what the server sent, through the inflater
    // when the connection is compressed; false when nothing more has arrived.
    bool feedReader(ImapError *error, bool *failed);
    // Ends the burst of compressed writes so that the server can read it all.
    void endBurst();

    QSslSocket m_socket;
    ImapResponseReader m_reader;
    ImapEndpoint m_endpoint;
    const std::atomic<bool> *m_cancel;
    std::unique_ptr<ImapDeflate> m_deflate;
    bool m_burst = false; // compressed bytes given since the last sync flush
};
