#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>

class QTcpServer;
class QTcpSocket;

// A tiny HTTP/1.1 server on 127.0.0.1 (plain or TLS) for the update tests,
// one request per connection. Each file below baseUrl() gets the answer the
// test chose, and every other path the default answer (404 unless set).
// An answer may misbehave on demand: stop early, pause, never end, claim a
// length it does not send, or say nothing at all.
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
        bool endless = false; // body repeated for ever, without a length
        qint64 claimedLength = -1; // a Content-Length other than the body's
        bool silent = false; // accept the request and never answer
        QByteArray raw; // exactly these bytes instead of an answer, then close

        static Response ok(const QByteArray &body) { return answer(200, "OK", body); }
        static Response answer(int status, const QByteArray &reason, const QByteArray &body)
        {
            Response response;
            response.status = status;
            response.reason = reason;
            response.body = body;
            return response;
        }
        Response withoutLength() const { return with(&Response::sendLength, false); }
        Response droppedAfter(qint64 bytes) const { return with(&Response::dropAfter, bytes); }
        Response heldAfter(qint64 bytes) const { return with(&Response::holdAfter, bytes); }
        Response repeatedForEver() const { return with(&Response::endless, true); }
        Response claiming(qint64 length) const { return with(&Response::claimedLength, length); }

    private:
        template <typename T> Response with(T Response::*field, T value) const
        {
            Response copy = *this;
            copy.*field = value;
            return copy;
        }
    };

    explicit HttpTestServer(QObject *parent = nullptr);

    // Serves over TLS with this configuration (certificate and key).
    bool listen(const QSslConfiguration &tls = QSslConfiguration());
    // "http://127.0.0.1:<port>/mailferry/" (or https).
    QString baseUrl() const;

    void setResponse(const QByteArray &name, const Response &response); // below baseUrl()
    void setDefaultResponse(const Response &response);
    // Short forms of the default answer.
    void serve(int status, const QByteArray &reason, const QByteArray &body);
    void serveRawThenDrop(const QByteArray &bytes);
    void serveNothing();
    // Requests for any other path are sent on to location with a 302.
    void redirectTo(const QByteArray &location);

    void clear();
    QList<QByteArray> requestedPaths() const { return m_requested; }
    void release(); // finishes the held responses
    // Body bytes handed to the network so far, over all connections.
    qint64 bodyBytesSent() const { return m_bodyBytesSent; }

private slots:
    void acceptConnections();

private:
    void readRequest(QTcpSocket *socket);
    void answer(QTcpSocket *socket, const Response &response);
    void sendBody(QTcpSocket *socket, const QByteArray &bytes);
    void keepStreaming(QTcpSocket *socket, const QByteArray &chunk);

    QTcpServer *m_server = nullptr;
    bool m_tls = false;
    QHash<QByteArray, Response> m_responses;
    Response m_default;
    QByteArray m_location;
    QList<QByteArray> m_requested;
    QList<QPair<QPointer<QTcpSocket>, QByteArray>> m_held;
    qint64 m_bodyBytesSent = 0;
};
