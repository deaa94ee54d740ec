#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A private Dovecot for one test: its own folder with the configuration, a
// CA and a server certificate made with openssl on the spot, users in a
// passwd file, mail in Maildir folders below the folder, a log file, and a
// free loopback port for IMAP with TLS (and one for plain IMAP with
// STARTTLS). It runs in the foreground as a child of the test and is stopped
// and removed with the object; stop() and start() again keep the port, so a
// test can drop the connection under a running client.
class DovecotServer
{
public:
    struct Options
    {
        QString certificateHost = QStringLiteral("localhost"); // the name the certificate is for
        QString quota; // a storage limit such as "40K"; none when empty
        QString maxMessageSize; // the largest message it takes, such as "2K"; any when empty
        bool slashSeparator = false; // "/" as hierarchy separator instead of "."
        bool allowPlain = false; // logins without TLS (else the plain port needs STARTTLS)
        bool compress = true; // offers COMPRESS=DEFLATE after login (the imap_zlib plugin)
    };

    DovecotServer();
    explicit DovecotServer(const Options &options);
    ~DovecotServer();
    DovecotServer(const DovecotServer &) = delete;
    DovecotServer &operator=(const DovecotServer &) = delete;

    // Writes everything on the first call, then starts Dovecot and waits until
    // it takes connections. False with errorString() when it cannot.
    bool start();
    void stop();
    // Kills the processes that serve logged-in clients, without a word to
    // them: their connections drop as on a network failure. The server runs on.
    void dropConnections();
    QString errorString() const { return m_error; }

    quint16 tlsPort() const { return m_tlsPort; }
    quint16 plainPort() const { return m_plainPort; }
    QString caFile() const;
    // The SHA-256 fingerprint of the server's certificate, as the refusal of
    // an untrusted one names it ("AB:CD:…").
    QString certificateFingerprint() const;
    QString configFile() const; // for doveadm -c
    static QString user() { return QStringLiteral("alice"); }
    static QString password() { return QStringLiteral("s3cret \"pass\""); }
    // The Maildir of the user, as the server keeps it, and the home folder
    // it is in (owned by the account the mail processes run as).
    QString maildir() const;
    QString home() const;
    QString log() const;

private:
    bool prepare();
    bool makeCertificates();
    bool writeConfiguration();
    bool run(const QString &program, const QStringList &arguments);
    bool waitForPort();

    Options m_options;
    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_tlsPort = 0;
    quint16 m_plainPort = 0;
    bool m_prepared = false;
    QString m_error;
};
