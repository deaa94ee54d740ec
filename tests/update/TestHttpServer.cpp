/*
 * Answers HTTP requests on the loopback interface with one prepared response. A test picks the
 * answer with serve(), serveRawThenDrop(), serveNothing() or redirectTo() and calls listen()
 * before baseUrl(), which reads the port from the server that listen() created. Each connection
 * passes from acceptConnection() to readRequest(), which gathers the request head in a property of
 * the socket, notes the path and replies from m_location, m_respond and m_response as they are at
 * that moment.
 */
#include "TestHttpServer.h"

#include <QSslServer>
#include <QTcpSocket>

TestHttpServer::TestHttpServer(QObject *parent)
    : QObject(parent)
{ }

bool TestHttpServer::listen(const QSslConfiguration &tls)
{
    m_tls = !tls.isNull();
    if (m_tls) {
        auto *server = new QSslServer(this);
        server->setSslConfiguration(tls);
        m_server = server;
    } else {
        m_server = new QTcpServer(this);
    }
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this, &TestHttpServer::acceptConnection);
    // No port is given, so the system picks a free one.
    return m_server->listen(QHostAddress::LocalHost);
}

QString TestHttpServer::baseUrl() const
{
    return QStringLiteral("%1://127.0.0.1:%2/mailferry/")
        .arg(m_tls ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(m_server->serverPort());
}

void TestHttpServer::serve(int status, const QByteArray &reason, const QByteArray &body)
{
    m_respond = true;
    m_response = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n"
        + "Content-Type: text/plain\r\nContent-Length: " + QByteArray::number(body.size())
        + "\r\nConnection: close\r\n\r\n" + body;
}

void TestHttpServer::serveRawThenDrop(const QByteArray &bytes)
{
    m_respond = true;
    m_response = bytes;
}

void TestHttpServer::serveNothing()
{
    m_respond = false;
}

void TestHttpServer::redirectTo(const QByteArray &location)
{
    m_location = location;
}

void TestHttpServer::acceptConnection()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readRequest(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // Input that arrived before the connect above may raise no readyRead of its own, so it is
        // read here.
        readRequest(socket);
    }
}

// Answers once the whole request head is in: closing a socket with unread
// input would reset the connection before the client has read the answer.
void TestHttpServer::readRequest(QTcpSocket *socket)
{
    QByteArray head = socket->property("head").toByteArray() + socket->readAll();
    socket->setProperty("head", head);
    if (!head.contains("\r\n\r\n") || socket->property("answered").toBool())
        return;
    socket->setProperty("answered", true);
    // "GET /mailferry/a HTTP/1.1" gives "/mailferry/a"; a line without blanks gives an empty path.
    const QByteArray path = head.left(head.indexOf("\r\n")).split(' ').value(1);
    m_paths.append(path);
    // location has to be a plain path to match here; a client following an absolute URL would be
    // redirected again each time.
    if (!m_location.isEmpty() && path != m_location) {
        socket->write("HTTP/1.1 302 Found\r\nLocation: " + m_location
            + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    } else if (m_respond) {
        socket->write(m_response);
    } else {
        // The socket stays open, so the client waits until it gives up by itself.
        return;
    }
    socket->disconnectFromHost();
}
