/*
 * Turns an asynchronous TLS socket into blocking calls that can be cancelled. Each wait goes
 * through waitFor(), which tries a step function again after each socket event until it is done,
 * fails, is cancelled or runs out of time. Outgoing bytes pass from write() through m_deflate,
 * when set, to the socket; incoming ones go through feedReader() into m_reader, from which
 * takeResponse() draws whole responses. open() comes first and resets everything; startTls() and
 * startCompression() then change the running stream.
 */
#include "ImapConnection.h"

#include "ImapDeflate.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QHostInfo>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>

namespace {

// The cancel flag is set without any signal that could wake the event loop, so this interval
// bounds how long a waiting call takes to notice it.
constexpr int SliceMs = 100;

QString fingerprint(const QSslCertificate &certificate)
{
    return QString::fromLatin1(certificate.digest(QCryptographicHash::Sha256).toHex(':').toUpper());
}

// The loopback addresses host stands for; empty when it has any other.
QList<QHostAddress> loopbackAddresses(const QString &host)
{
    QHostAddress literal;
    if (literal.setAddress(host))
        return literal.isLoopback() ? QList<QHostAddress> { literal } : QList<QHostAddress> {};
    const QHostInfo info = QHostInfo::fromName(host);
    QList<QHostAddress> addresses = info.addresses();
    if (addresses.isEmpty())
        return {};
    for (const QHostAddress &address : addresses) {
        if (!address.isLoopback())
            return {};
    }
    return addresses;
}

} // namespace

ImapConnection::ImapConnection(const std::atomic<bool> *cancel)
    : m_cancel(cancel)
{ }

ImapConnection::~ImapConnection()
{
    m_socket.abort();
}

bool ImapConnection::startCompression(ImapError *error)
{
    auto deflate = std::make_unique<ImapDeflate>();
    if (!deflate->isValid()) {
        m_socket.abort();
        return ImapError::fail(error, ImapError::Network, QStringLiteral("Cannot set up compression."));
    }
    // From here on both directions are compressed, so this must follow the server's OK at once. A
    // failed setup above drops the connection, since the server has switched already.
    m_deflate = std::move(deflate);
    m_burst = false;
    return true;
}

void ImapConnection::endBurst()
{
    // The compressor may hold bytes back until sync(). Syncing once per burst, not per write(),
    // keeps pipelined commands in one compressed run; without any sync the server could wait for
    // the rest of a command while this side waits for its answer.
    if (!m_deflate || !m_burst)
        return;
    QByteArray out;
    if (!m_deflate->sync(&out))
        m_socket.abort(); // zlib out of memory: the waits that follow report the lost connection
    m_socket.write(out);
    m_burst = false;
}

bool ImapConnection::waitFor(const std::function<Step(ImapError *)> &step, ImapError *error)
{
    endBurst();
    // One deadline covers the whole wait and is not renewed when bytes arrive, so a long response
    // must be complete within timeoutMs.
    const QDeadlineTimer deadline(m_endpoint.timeoutMs);
    QEventLoop loop;
    QTimer tick;
    tick.setInterval(SliceMs);
    QObject::connect(&tick, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(&m_socket, &QIODevice::readyRead, &loop, &QEventLoop::quit);
    QObject::connect(&m_socket, &QIODevice::bytesWritten, &loop, &QEventLoop::quit);
    QObject::connect(&m_socket, &QAbstractSocket::stateChanged, &loop, &QEventLoop::quit);
    QObject::connect(&m_socket, &QSslSocket::encrypted, &loop, &QEventLoop::quit);
    QObject::connect(&m_socket, &QAbstractSocket::errorOccurred, &loop, &QEventLoop::quit);
    tick.start();
    for (;;) {
        // The step runs before the two checks below, so a result that is already there is returned
        // without entering the event loop, even when the cancel flag is set. A failing step has
        // filled in the error itself.
        switch (step(error)) {
        case Step::Done:
            return true;
        case Step::Failed:
            return false;
        case Step::Wait:
            break;
        }
        if (m_cancel && m_cancel->load()) {
            m_socket.abort();
            return ImapError::fail(error, ImapError::Cancelled, QStringLiteral("Stopped."));
        }
        if (deadline.hasExpired()) {
            m_socket.abort();
            return ImapError::fail(error, ImapError::Timeout,
                QStringLiteral("The server %1 did not answer for %2 seconds.")
                    .arg(m_endpoint.host)
                    .arg(m_endpoint.timeoutMs / 1000));
        }
        // A quit() that comes while the loop is not running is lost; the tick then ends the wait
        // after one slice at the latest.
        loop.exec();
    }
}

bool ImapConnection::open(const ImapEndpoint &endpoint, ImapError *error)
{
    m_endpoint = endpoint;
    // Bytes or compression state left from an earlier connection would otherwise be read as part
    // of the new one.
    m_reader = ImapResponseReader();
    m_deflate.reset();
    m_burst = false;
    m_socket.abort();
    QString host = endpoint.host;
    if (endpoint.security == ImapEndpoint::Security::Plain) {
        const QList<QHostAddress> loopback
            = endpoint.allowPlain ? loopbackAddresses(host) : QList<QHostAddress> {};
        if (loopback.isEmpty())
            return ImapError::fail(error, ImapError::Insecure,
                QStringLiteral("An unencrypted connection is allowed only to this computer (a loopback "
                               "address), not to %1.")
                    .arg(host));
        host = loopback.first().toString(); // the address checked, not a second look-up
    }
    if (endpoint.security != ImapEndpoint::Security::Plain && !QSslSocket::supportsSsl())
        return ImapError::fail(
            error, ImapError::Insecure, QStringLiteral("This system offers no TLS library."));

    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!endpoint.caFile.isEmpty()) {
        QFile file(endpoint.caFile);
        if (!file.open(QIODevice::ReadOnly))
            return ImapError::fail(error, ImapError::Certificate,
                QStringLiteral("Cannot read the CA file %1: %2").arg(endpoint.caFile, file.errorString()));
        const QList<QSslCertificate> extra = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
        if (extra.isEmpty())
            return ImapError::fail(error, ImapError::Certificate,
                QStringLiteral("The CA file %1 holds no certificate in PEM form.").arg(endpoint.caFile));
        // These come on top of the system's authorities and do not replace them.
        configuration.addCaCertificates(extra);
    }
    m_socket.setSslConfiguration(configuration);
    // The certificate must match the name the user configured. With STARTTLS the handshake starts
    // later, in startTls(), and relies on this setting.
    m_socket.setPeerVerifyName(endpoint.host);

    if (endpoint.security == ImapEndpoint::Security::Tls)
        m_socket.connectToHostEncrypted(host, endpoint.port, endpoint.host);
    else
        m_socket.connectToHost(host, endpoint.port);
    // Commands are short and pipelined: none should wait for the ACK of the one before.
    m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    const bool connected = waitFor(
        [this](ImapError *error) {
            // For TLS this state is reached before the handshake is over, hence the second wait in
            // encrypted(), which has a deadline of its own. With STARTTLS open() returns while the
            // stream is still in clear text.
            if (m_socket.state() == QAbstractSocket::ConnectedState)
                return Step::Done;
            if (m_socket.state() == QAbstractSocket::UnconnectedState) {
                ImapError::fail(error, ImapError::Network,
                    QStringLiteral("Cannot connect to %1 port %2: %3")
                        .arg(m_endpoint.host)
                        .arg(m_endpoint.port)
                        .arg(m_socket.errorString()));
                return Step::Failed;
            }
            return Step::Wait;
        },
        error);
    if (!connected)
        return false;
    return endpoint.security != ImapEndpoint::Security::Tls || encrypted(error);
}

bool ImapConnection::startTls(ImapError *error)
{
    m_reader = ImapResponseReader(); // nothing said before TLS counts after it
    m_socket.startClientEncryption();
    return encrypted(error);
}

bool ImapConnection::encrypted(ImapError *error)
{
    return waitFor(
        [this](ImapError *error) {
            if (m_socket.isEncrypted())
                return Step::Done;
            // Certificate problems are looked at before the socket state: a failed verification
            // also drops the connection, and the state check would report it as a mere network
            // error.
            const QList<QSslError> problems = m_socket.sslHandshakeErrors();
            if (!problems.isEmpty()) {
                QSslCertificate certificate = problems.first().certificate();
                if (certificate.isNull())
                    certificate = m_socket.peerCertificate();
                QStringList reasons;
                for (const QSslError &problem : problems)
                    reasons.append(problem.errorString());
                // Several certificates of one chain can fail for the same reason, which should be
                // named once.
                reasons.removeDuplicates();
                m_socket.abort();
                ImapError::fail(error, ImapError::Certificate,
                    QStringLiteral("The certificate of %1 cannot be trusted (%2). Its SHA-256 fingerprint is "
                                   "%3. Add the authority that issued it with --ca-file if you trust it.")
                        .arg(m_endpoint.host, reasons.join(QStringLiteral("; ")),
                            certificate.isNull() ? QStringLiteral("unknown") : fingerprint(certificate)));
                if (error) {
                    error->certificate = certificate.toDer();
                    error->certificateProblem = reasons.join(QStringLiteral("; "));
                }
                return Step::Failed;
            }
            if (m_socket.state() != QAbstractSocket::ConnectedState) {
                ImapError::fail(error, ImapError::Network,
                    QStringLiteral("The TLS handshake with %1 failed: %2")
                        .arg(m_endpoint.host, m_socket.errorString()));
                return Step::Failed;
            }
            return Step::Wait;
        },
        error);
}

void ImapConnection::write(const QByteArray &bytes)
{
    // This only queues bytes and reports nothing; a broken connection shows in the next flush() or
    // read().
    if (!m_deflate) {
        m_socket.write(bytes);
        return;
    }
    QByteArray out;
    if (!m_deflate->compress(bytes, &out))
        m_socket.abort();
    if (!out.isEmpty())
        m_socket.write(out);
    m_burst = true;
}

bool ImapConnection::flush(ImapError *error)
{
    return waitFor(
        [this](ImapError *error) {
            // By now waitFor() has ended the burst, so the compressed tail is counted too. Done
            // means that the socket has passed the bytes on, not that the server has read them.
            if (m_socket.bytesToWrite() == 0)
                return Step::Done;
            if (m_socket.state() != QAbstractSocket::ConnectedState) {
                ImapError::fail(error, ImapError::Network,
                    QStringLiteral("The connection to %1 was lost: %2")
                        .arg(m_endpoint.host, m_socket.errorString()));
                return Step::Failed;
            }
            return Step::Wait;
        },
        error);
}

bool ImapConnection::feedReader(ImapError *error, bool *failed)
{
    if (!m_deflate) {
        if (m_socket.bytesAvailable() <= 0)
            return false;
        m_reader.feed(m_socket.readAll());
        return true;
    }
    if (m_socket.bytesAvailable() > 0)
        m_deflate->addCompressed(m_socket.readAll());
    // Input left over from an earlier step counts as well, so inflating goes on even when the
    // socket has nothing new.
    if (!m_deflate->hasInput())
        return false;
    // A step at a time, so that the reader's limits hold before a flood is inflated.
    QByteArray plain;
    QString reason;
    if (!m_deflate->inflate(64 * 1024, &plain, &reason)) {
        m_socket.abort();
        *failed = true;
        ImapError::fail(error, ImapError::Protocol, reason);
        return false;
    }
    m_reader.feed(plain);
    // Compressed input may not yield any plain bytes yet. Returning false then ends the loop in
    // takeResponse(), which goes back to waiting for the socket.
    return !plain.isEmpty();
}

ImapConnection::Step ImapConnection::takeResponse(ImapResponse *response, ImapError *error)
{
    bool failed = false;
    for (bool fed = true; fed;) {
        QString reason;
        // The reader is asked before the socket, because one read can bring several responses and
        // the later ones are still in its buffer.
        switch (m_reader.next(response, &reason)) {
        case ImapResponseReader::Result::Response:
            return Step::Done;
        case ImapResponseReader::Result::Malformed:
            m_socket.abort();
            ImapError::fail(error, ImapError::Protocol, reason);
            return Step::Failed;
        case ImapResponseReader::Result::NeedMore:
            break;
        }
        fed = feedReader(error, &failed);
        if (failed)
            return Step::Failed;
    }
    // The state is checked only after all arrived bytes are used up, so that a last response, such
    // as a BYE sent just before the server closed, still reaches the caller.
    if (m_socket.state() != QAbstractSocket::ConnectedState) {
        ImapError::fail(error, ImapError::Network,
            QStringLiteral("The server %1 closed the connection.").arg(m_endpoint.host));
        return Step::Failed;
    }
    return Step::Wait;
}

bool ImapConnection::read(ImapResponse *response, ImapError *error)
{
    return waitFor([this, response](ImapError *error) { return takeResponse(response, error); }, error);
}

bool ImapConnection::readArrived(ImapResponse *response, ImapError *error)
{
    // This path does not go through waitFor(), so it ends the burst itself. It never waits: false
    // means either that no whole response is there yet, with *error untouched, or a failure, with
    // *error filled in.
    endBurst();
    const Step step = takeResponse(response, error);
    return step == Step::Done;
}

void ImapConnection::close()
{
    // Drops queued bytes without waiting for them; whoever needs them sent must call flush()
    // first.
    m_socket.abort();
}
