/*
 * Answers HTTP requests from the update tests and can break off, stall or never end on purpose. A
 * connection goes from acceptConnections() to readRequest(), which gathers the request head, notes
 * the path and either redirects or picks a response for answer() to send. What belongs to one
 * connection is kept as properties on its socket, while the chosen responses, the held remainders
 * and the byte count are shared by the whole server. listen() has to come before baseUrl(), which
 * asks the server for its port.
 */
#include "HttpTestServer.h"

#include <QSslServer>
#include <QTcpSocket>
#include <QTimer>

namespace {

const char Folder[] = "/mailferry/";

HttpTestServer::Response notFound()
{
    HttpTestServer::Response response;
    response.status = 404;
    response.reason = "Not Found";
    response.body = "<html>missing</html>";
    return response;
}

} // namespace

HttpTestServer::HttpTestServer(QObject *parent)
    : QObject(parent)
    , m_default(notFound())
{ }

// A null configuration means plain HTTP. No port is given, so the system picks a free one and
// several servers can run side by side.
bool HttpTestServer::listen(const QSslConfiguration &tls)
{
    m_tls = !tls.isNull();
    if (m_tls) {
        auto *server = new QSslServer(this);
        server->setSslConfiguration(tls);
        m_server = server;
    } else {
        m_server = new QTcpServer(this);
    }
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this, &HttpTestServer::acceptConnections);
    return m_server->listen(QHostAddress::LocalHost);
}

QString HttpTestServer::baseUrl() const
{
    return QStringLiteral("%1://127.0.0.1:%2%3")
        .arg(m_tls ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(m_server->serverPort())
        .arg(QLatin1String(Folder));
}

// Stored under the full path, as it appears in the request line: "a.zip" becomes
// "/mailferry/a.zip".
void HttpTestServer::setResponse(const QByteArray &name, const Response &response)
{
    m_responses.insert(Folder + name, response);
}

void HttpTestServer::setDefaultResponse(const Response &response)
{
    m_default = response;
}

// Starts from a fresh Response, so that a flag such as silent or raw set by an earlier call does
// not carry over.
void HttpTestServer::serve(int status, const QByteArray &reason, const QByteArray &body)
{
    m_default = Response();
    m_default.status = status;
    m_default.reason = reason;
    m_default.body = body;
}

void HttpTestServer::serveRawThenDrop(const QByteArray &bytes)
{
    m_default = Response();
    m_default.raw = bytes;
}

void HttpTestServer::serveNothing()
{
    m_default = Response();
    m_default.silent = true;
}

void HttpTestServer::redirectTo(const QByteArray &location)
{
    m_location = location;
}

// The byte count is reset last because release() still sends the held bodies and adds them to it.
// The server goes on listening on the same port.
void HttpTestServer::clear()
{
    m_responses.clear();
    m_default = notFound();
    m_location.clear();
    m_requested.clear();
    release();
    m_bodyBytesSent = 0;
}

void HttpTestServer::release()
{
    for (const auto &[socket, rest] : std::as_const(m_held)) {
        // The pointer turns null when a client has gone and its socket was deleted while the
        // response was held.
        if (!socket)
            continue;
        sendBody(socket, rest);
        socket->disconnectFromHost();
    }
    m_held.clear();
}

void HttpTestServer::acceptConnections()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readRequest(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // Bytes may have arrived before readyRead was connected, and no signal would come for them
        // again, so the first read is done by hand.
        readRequest(socket);
    }
}

// Answers once the whole request head is in: closing a socket with unread
// input would reset the connection before the client has read the answer.
void HttpTestServer::readRequest(QTcpSocket *socket)
{
    // A request may come in several pieces, so what has been read is kept on the socket until the
    // blank line that ends the head.
    const QByteArray head = socket->property("head").toByteArray() + socket->readAll();
    socket->setProperty("head", head);
    if (!head.contains("\r\n\r\n") || socket->property("answered").toBool())
        return;
    socket->setProperty("answered", true);
    const QList<QByteArray> words = head.left(head.indexOf("\r\n")).split(' ');
    // Anything but a three-word GET line is noted as an empty path and normally gets the default
    // answer.
    const QByteArray path = words.size() == 3 && words.at(0) == "GET" ? words.at(1) : QByteArray();
    m_requested.append(path);
    // The target itself is not redirected, or the client would go round in circles. The path was
    // noted above, so a followed redirect shows up as two requests.
    if (!m_location.isEmpty() && path != m_location) {
        socket->write("HTTP/1.1 302 Found\r\nLocation: " + m_location
            + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        socket->disconnectFromHost();
        return;
    }
    answer(socket, m_responses.value(path, m_default));
}

void HttpTestServer::answer(QTcpSocket *socket, const Response &response)
{
    if (response.silent)
        return;
    if (!response.raw.isEmpty()) {
        socket->write(response.raw);
        socket->disconnectFromHost();
        return;
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + response.reason + "\r\n";
    // Any claim from 0 up replaces the true length. A body of 10 bytes claiming 100 is announced
    // as 100, and the connection closes after 10.
    const qint64 length = response.claimedLength >= 0 ? response.claimedLength : response.body.size();
    if (response.sendLength && !response.endless)
        head += "Content-Length: " + QByteArray::number(length) + "\r\n";
    head += "Content-Type: application/octet-stream\r\nConnection: close\r\n\r\n";
    socket->write(head);
    if (response.endless) {
        keepStreaming(socket, response.body);
        return;
    }
    if (response.holdAfter > 0) {
        // The client reports progress at most every 100 ms: the last byte
        // before the pause comes late enough to be reported.
        // A release() before then sends that byte with the rest, in order.
        sendBody(socket, response.body.left(response.holdAfter - 1));
        // With holdAfter 5 and a body of 8 bytes, 4 go out at once, the fifth after half a second
        // and the last 3 on release().
        m_held.append({ socket, response.body.mid(response.holdAfter - 1) });
        // The timer belongs to the socket, so it never fires for a deleted one. After a release()
        // the list no longer has the entry and nothing is sent twice.
        QTimer::singleShot(500, socket, [this, socket] {
            for (auto &[heldSocket, rest] : m_held) {
                if (heldSocket == socket && !rest.isEmpty()) {
                    sendBody(socket, rest.left(1));
                    rest.remove(0, 1);
                }
            }
        });
        return;
    }
    // The announced length is still that of the whole body, so the client can tell that a dropped
    // one is short. A dropAfter of 0 sends the head alone.
    sendBody(socket, response.dropAfter >= 0 ? response.body.left(response.dropAfter) : response.body);
    socket->disconnectFromHost();
}

void HttpTestServer::sendBody(QTcpSocket *socket, const QByteArray &bytes)
{
    m_bodyBytesSent += bytes.size();
    socket->write(bytes);
}

// Writes on while the client reads: as soon as it stops reading, the
// system's buffers fill and nothing more is sent, so neither side grows.
void HttpTestServer::keepStreaming(QTcpSocket *socket, const QByteArray &chunk)
{
    // Keeps up to about four chunks waiting: with chunks of 1000 bytes it writes until 4000 are
    // pending. An empty chunk makes the limit 0, so the loop ends at once.
    const auto topUp = [this, socket, chunk] {
        while (
            socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < 4 * chunk.size())
            sendBody(socket, chunk);
    };
    // Each time some bytes have gone out, the queue is filled again. Tying the connection to the
    // socket ends the stream along with it.
    connect(socket, &QTcpSocket::bytesWritten, socket, topUp);
    topUp();
}
