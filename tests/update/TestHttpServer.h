#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSslConfiguration>

class QTcpServer;
class QTcpSocket;

// A tiny HTTP/1.1 server on 127.0.0.1 for the update tests. Every request
// gets the same answer, chosen by the test: a status with a body, exact
// bytes followed by a dropped connection, or no answer at all.
class TestHttpServer : public QObject
{
    Q_OBJECT

public:
    explicit TestHttpServer(QObject *parent = nullptr);

    // Serves over TLS with this configuration (certificate and key).
    bool listen(const QSslConfiguration &tls = QSslConfiguration());
    // "http://127.0.0.1:<port>/mailferry/" (or https).
    QString baseUrl() const;

    void serve(int status, const QByteArray &reason, const QByteArray &body);
    void serveRawThenDrop(const QByteArray &bytes);
    void serveNothing();
    // Requests for any other path are sent on to location with a 302.
    void redirectTo(const QByteArray &location);

    QList<QByteArray> requestedPaths() const { return m_paths; }

private slots:
    void acceptConnection();

private:
    void readRequest(QTcpSocket *socket);

    QTcpServer *m_server = nullptr;
    bool m_tls = false;
    QByteArray m_response;
    bool m_respond = true;
    QByteArray m_location;
    QList<QByteArray> m_paths;
};
