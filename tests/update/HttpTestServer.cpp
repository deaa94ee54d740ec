#include "HttpTestServer.h"

#include <QTcpSocket>
#include <QTimer>

namespace {
const char Folder[] = "/updates/";
}

HttpTestServer::HttpTestServer(QObject *parent)
    : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &HttpTestServer::acceptConnections);
}

bool HttpTestServer::listen()
{
    return m_server.listen(QHostAddress::LocalHost);
}

QString HttpTestServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(QLatin1String(Folder));
}

void HttpTestServer::setResponse(const QByteArray &name, const Response &response)
{
    m_responses.insert(Folder + name, response);
}

void HttpTestServer::clear()
{
    m_responses.clear();
    m_requested.clear();
    release();
}

void HttpTestServer::release()
{
    for (const auto &[socket, rest] : std::as_const(m_held)) {
        if (!socket)
            continue;
        socket->write(rest);
        socket->disconnectFromHost();
    }
    m_held.clear();
}

void HttpTestServer::acceptConnections()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, &HttpTestServer::readRequest);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void HttpTestServer::readRequest()
{
    auto *socket = qobject_cast<QTcpSocket *>(sender());
    QByteArray request = socket->property("request").toByteArray() + socket->readAll();
    socket->setProperty("request", request);
    if (!request.contains("\r\n\r\n"))
        return;
    disconnect(socket, &QTcpSocket::readyRead, this, &HttpTestServer::readRequest);
    const QList<QByteArray> words = request.left(request.indexOf("\r\n")).split(' ');
    const QByteArray path = words.size() == 3 && words.at(0) == "GET" ? words.at(1) : QByteArray();
    m_requested.append(path);
    answer(socket, path);
}

void HttpTestServer::answer(QTcpSocket *socket, const QByteArray &path)
{
    Response response;
    response.status = 404;
    response.reason = "Not Found";
    response.body = "<html>missing</html>";
    response = m_responses.value(path, response);

    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + response.reason + "\r\n";
    if (response.sendLength)
        head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    head += "Content-Type: application/octet-stream\r\nConnection: close\r\n\r\n";
    socket->write(head);
    if (response.holdAfter > 0) {
        // The client reports progress at most every 100 ms: the last byte
        // before the pause comes late enough to be reported.
        socket->write(response.body.left(response.holdAfter - 1));
        QTimer::singleShot(500, socket,
            [socket, last = response.body.mid(response.holdAfter - 1, 1)] { socket->write(last); });
        m_held.append({ socket, response.body.mid(response.holdAfter) });
        return;
    }
    socket->write(response.dropAfter >= 0 ? response.body.left(response.dropAfter) : response.body);
    socket->disconnectFromHost();
}
