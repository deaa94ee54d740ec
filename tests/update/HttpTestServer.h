#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>

class QTcpSocket;

// A tiny HTTP/1.1 server on 127.0.0.1 that answers GET requests from a table
// of canned responses, one request per connection. Unknown paths get 404.
class HttpTestServer : public QObject
{
    Q_OBJECT

public:
    struct Response
    {
        int status = 200;
        QByteArray reason = "OK";
        QByteArray body;
        bool sendLength = true; // without it the body ends when the connection does
        qint64 dropAfter = -1; // close the connection after this many body bytes
        qint64 holdAfter = -1; // send this many body bytes, the rest on release()
    };

    explicit HttpTestServer(QObject *parent = nullptr);

    bool listen();
    QString baseUrl() const; // "http://127.0.0.1:PORT/updates/"
    void setResponse(const QByteArray &name, const Response &response); // below baseUrl()
    void clear();
    QList<QByteArray> requestedPaths() const { return m_requested; }
    void release(); // finishes the held responses

private slots:
    void acceptConnections();
    void readRequest();

private:
    void answer(QTcpSocket *socket, const QByteArray &path);

    QTcpServer m_server;
    QHash<QByteArray, Response> m_responses;
    QList<QByteArray> m_requested;
    QList<QPair<QPointer<QTcpSocket>, QByteArray>> m_held;
};
