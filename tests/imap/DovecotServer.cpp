/*
 * Runs a private Dovecot IMAP server for tests, with its certificates, configuration, password
 * file, log and mail in one temporary folder. The first start prepares that folder and picks two
 * local ports; later starts reuse them, so mail and certificates outlast a stop. Dovecot runs in
 * the foreground as a child process, and a start succeeds only once the TLS port accepts a
 * connection. Stopping, or dropping the connections alone, finds the server's own child processes
 * through /proc and signals them directly.
 */
#include "DovecotServer.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSslCertificate>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

namespace {

// Port 0 lets the kernel choose a free port. The probe closes on return, so that Dovecot can bind
// the number; 0 means that listening failed.
quint16 freePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

// Looks in the sbin folders first, which an ordinary user's PATH often lacks, and then on PATH.
// The result is empty when neither holds the program.
QString findProgram(const QString &name)
{
    return QStandardPaths::findExecutable(name, { QStringLiteral("/usr/sbin"), QStringLiteral("/sbin") })
               .isEmpty()
        ? QStandardPaths::findExecutable(name)
        : QStandardPaths::findExecutable(name, { QStringLiteral("/usr/sbin"), QStringLiteral("/sbin") });
}

// Replaces the whole file. A short write counts as failure, and the file is closed on return,
// before another program reads it.
bool writeFile(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

// The accounts Dovecot's processes run as. Dovecot refuses to run its login
// and mail processes as root, so as root they are the accounts Debian's
// package made; as anyone else, that user.
struct Accounts
{
    QString internal, login, mail;
    // Both ids stay 0 when the mail account is not found.
    uid_t mailUid = 0;
    gid_t mailGid = 0;
};

Accounts accounts()
{
    Accounts result;
    if (geteuid() == 0) {
        result.internal = QStringLiteral("dovecot");
        result.login = QStringLiteral("dovenull");
        result.mail = QStringLiteral("dovecot");
    } else {
        // The record lies in static storage that the getpwnam call below may overwrite, so the
        // name is copied out first.
        const passwd *self = getpwuid(geteuid());
        result.internal = result.login = result.mail = QString::fromLocal8Bit(self ? self->pw_name : "");
    }
    if (const passwd *mail = getpwnam(result.mail.toLocal8Bit().constData())) {
        result.mailUid = mail->pw_uid;
        result.mailGid = mail->pw_gid;
    }
    return result;
}

// The processes whose parent is pid (Linux /proc), those named name alone
// when one is given.
QList<pid_t> childrenOf(pid_t pid, const QByteArray &name = {})
{
    QList<pid_t> children;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool isNumber = false;
        const pid_t candidate = entry.toInt(&isNumber);
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        // /proc also lists entries that are no processes, and a process may end between the
        // listing and this open; both are skipped.
        if (!isNumber || !stat.open(QIODevice::ReadOnly))
            continue;
        // For "42 (imap) S 7 ..." the fields start after ") ", so fields[0] is "S" and fields[1]
        // is the parent, 7.
        const QByteArray line = stat.readAll();
        // "pid (name) state ppid ...": the name may hold spaces, so count from its ")".
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        // The name runs from the first "(" to the last ")", so it may hold brackets itself. The
        // comparison is exact: "imap" does not match "imap-login". Linux cuts this name to 15
        // characters, so a longer one would never match.
        const QByteArray comm
            = line.mid(line.indexOf('(') + 1, line.lastIndexOf(')') - line.indexOf('(') - 1);
        if (fields.size() > 1 && fields[1].toInt() == pid && (name.isEmpty() || comm == name))
            children.append(candidate);
    }
    return children;
}

} // namespace

DovecotServer::DovecotServer()
    : DovecotServer(Options())
{ }

DovecotServer::DovecotServer(const Options &options)
    : m_options(options)
{
    // Error output joins standard output, so waitForPort() can report both with one readAll().
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

DovecotServer::~DovecotServer()
{
    // Members are destroyed after this body, so the server ends while its folder and process
    // object still exist.
    stop();
}

QString DovecotServer::caFile() const
{
    return m_dir.filePath(QStringLiteral("ca.crt"));
}

// The SHA-256 digest of the server's certificate, not the CA's, as upper-case hex pairs joined by
// colons. It needs server.crt, which the first start() makes.
QString DovecotServer::certificateFingerprint() const
{
    return QString::fromLatin1(QSslCertificate::fromPath(m_dir.filePath(QStringLiteral("server.crt")))
                                   .value(0)
                                   .digest(QCryptographicHash::Sha256)
                                   .toHex(':')
                                   .toUpper());
}

QString DovecotServer::configFile() const
{
    return m_dir.filePath(QStringLiteral("dovecot.conf"));
}

// Must agree with the home in the userdb block of writeConfiguration(), where Dovecot puts the
// user name for %u.
QString DovecotServer::home() const
{
    return m_dir.filePath(QStringLiteral("home/%1").arg(user()));
}

// Must agree with mail_location in writeConfiguration(), where ~ is the home above.
QString DovecotServer::maildir() const
{
    return m_dir.filePath(QStringLiteral("home/%1/Maildir").arg(user()));
}

QString DovecotServer::log() const
{
    QFile file(m_dir.filePath(QStringLiteral("dovecot.log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Runs a tool to its end inside the temporary folder, so relative file names in the arguments land
// there. A tool that does not start, crashes, exits with another code than 0 or takes over 60 s
// counts as failed, and its output goes into m_error.
bool DovecotServer::run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setWorkingDirectory(m_dir.path());
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        m_error = QStringLiteral("%1 failed: %2").arg(program, QString::fromLocal8Bit(process.readAll()));
        return false;
    }
    return true;
}

bool DovecotServer::makeCertificates()
{
    const QString openssl = findProgram(QStringLiteral("openssl"));
    const QString days = QStringLiteral("2");
    // The steps build on each other: a self-signed CA, a key and request for the server, then the
    // request signed by that CA. The host name goes into server.ext because signing a request does
    // not by default take over its extensions, and clients check subjectAltName. -nodes leaves the
    // keys without a passphrase, so nothing stops to ask for one.
    return writeFile(m_dir.filePath(QStringLiteral("server.ext")),
               QStringLiteral("subjectAltName=DNS:%1\n").arg(m_options.certificateHost).toUtf8())
        && run(openssl,
            { "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.crt", "-days",
                days, "-subj", "/CN=Mailferry Test CA" })
        && run(openssl,
            { "req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr", "-subj",
                "/CN=" + m_options.certificateHost })
        && run(openssl,
            { "x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial",
                "-out", "server.crt", "-days", days, "-extfile", "server.ext" });
}

bool DovecotServer::writeConfiguration()
{
    const Accounts who = accounts();
    const QString dir = m_dir.path();
    // The first arg() call fills %1 to %8 together; each later call fills the lowest marker left,
    // so %9, %10 and %11 depend on the order of the calls. %u is no marker and reaches Dovecot as
    // it is. The empty chroot settings matter for an ordinary user, as only root may chroot.
    // first_valid_uid is the mail account's own uid, because Dovecot refuses lower ones. The value
    // for %11 may bring a second line, which permits passwords without TLS.
    QString conf
        = QStringLiteral(R"(base_dir = %1/run
state_dir = %1/state
instance_name = mailferry-test-%2
log_path = %1/dovecot.log
protocols = imap
mail_fsync = never
listen = 127.0.0.1
default_internal_user = %3
default_internal_group = %3
default_login_user = %4
first_valid_uid = %5
ssl = %11
ssl_cert = <%1/server.crt
ssl_key = <%1/server.key
auth_mechanisms = plain login
passdb {
  driver = passwd-file
  args = scheme=PLAIN username_format=%u %1/passwd
}
userdb {
  driver = static
  args = uid=%6 gid=%7 home=%1/home/%u
}
mail_location = maildir:~/Maildir%8
service anvil {
  chroot =
}
service imap-login {
  chroot =
  inet_listener imap {
    address = 127.0.0.1
    port = %9
  }
  inet_listener imaps {
    address = 127.0.0.1
    port = %10
    ssl = yes
  }
}
)")
              .arg(dir, QString::number(m_tlsPort), who.internal, who.login, QString::number(who.mailUid),
                  QString::number(who.mailUid), QString::number(who.mailGid),
                  m_options.slashSeparator ? QStringLiteral(":LAYOUT=fs") : QString())
              .arg(m_plainPort)
              .arg(m_tlsPort)
              .arg(m_options.allowPlain ? QStringLiteral("yes\ndisable_plaintext_auth = no")
                                        : QStringLiteral("required"));
    // Both limits belong to the quota plugin, so either option loads it, and the one left empty
    // becomes 0, no limit.
    if (!m_options.quota.isEmpty() || !m_options.maxMessageSize.isEmpty()) {
        // storage=0: no limit on the whole.
        conf += QStringLiteral(R"(mail_plugins = $mail_plugins quota
plugin {
  quota = maildir:User quota
  quota_rule = *:storage=%1
  quota_max_mail_size = %2
}
)")
                    .arg(m_options.quota.isEmpty() ? QStringLiteral("0") : m_options.quota,
                        m_options.maxMessageSize.isEmpty() ? QStringLiteral("0") : m_options.maxMessageSize);
    }
    // After any global mail_plugins, which $mail_plugins takes over.
    if (m_options.compress)
        conf += QStringLiteral("protocol imap {\n  mail_plugins = $mail_plugins imap_zlib\n}\n");
    // Dovecot writes the passwd-file scheme's password as it is; a colon
    // would end the field, which the fixture's password does not hold.
    const QByteArray users
        = (user() + QStringLiteral(":{PLAIN}") + password() + QStringLiteral("::::::\n")).toUtf8();
    return writeFile(m_dir.filePath(QStringLiteral("dovecot.conf")), conf.toUtf8())
        && writeFile(m_dir.filePath(QStringLiteral("passwd")), users);
}

// Runs until it has succeeded once. The ports must be chosen before writeConfiguration() puts them
// into the file.
bool DovecotServer::prepare()
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("No temporary folder.");
        return false;
    }
    m_tlsPort = freePort();
    m_plainPort = freePort();
    // The first probe is closed by the time the second one asks, so the kernel may hand out the
    // same port twice.
    while (m_plainPort == m_tlsPort)
        m_plainPort = freePort();
    const Accounts who = accounts();
    const QString home = m_dir.filePath(QStringLiteral("home"));
    // The mail processes run as who.mail: they must reach the folder and own the homes.
    QFile::setPermissions(m_dir.path(),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ExeGroup
            | QFileDevice::ExeOther);
    // As root, chown hands the new folders to the mail account; for anyone else the owner is
    // already that user and the call changes nothing.
    if (!QDir().mkpath(home + QLatin1Char('/') + user())
        || chown(home.toLocal8Bit().constData(), who.mailUid, who.mailGid) != 0
        || chown((home + QLatin1Char('/') + user()).toLocal8Bit().constData(), who.mailUid, who.mailGid)
            != 0) {
        m_error = QStringLiteral("Cannot prepare the mail folders in %1.").arg(home);
        return false;
    }
    return makeCertificates() && writeConfiguration();
}

// Tries the TLS port for up to 20 s, since a started process does not yet listen.
bool DovecotServer::waitForPort()
{
    const QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        // Once the process has ended no port will open, so its output and log become the error
        // without waiting for the deadline.
        if (m_process.state() == QProcess::NotRunning) {
            m_error = QStringLiteral("dovecot stopped: %1\n%2")
                          .arg(QString::fromLocal8Bit(m_process.readAll()), log());
            return false;
        }
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, m_tlsPort);
        if (probe.waitForConnected(200)) {
            // The TCP connection alone is proof enough; no TLS handshake follows.
            probe.abort();
            return true;
        }
        QThread::msleep(50);
    }
    m_error = QStringLiteral("dovecot did not open port %1:\n%2").arg(m_tlsPort).arg(log());
    return false;
}

bool DovecotServer::start()
{
    // m_prepared stays false after a failure, so the next start() prepares again.
    if (!m_prepared && !(m_prepared = prepare()))
        return false;
    const QString dovecot = findProgram(QStringLiteral("dovecot"));
    if (dovecot.isEmpty()) {
        m_error = QStringLiteral("dovecot is not installed (Debian package dovecot-imapd).");
        return false;
    }
    // -F keeps Dovecot in the foreground. Otherwise it would detach, and m_process would no longer
    // be the master whose state and children the other methods rely on.
    m_process.start(dovecot, { QStringLiteral("-F"), QStringLiteral("-c"), m_dir.filePath("dovecot.conf") });
    if (!m_process.waitForStarted(10000)) {
        m_error = QStringLiteral("Cannot start %1: %2").arg(dovecot, m_process.errorString());
        return false;
    }
    return waitForPort();
}

void DovecotServer::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // The master leaves its imap processes to end on their own a while
    // later; a stopped server drops its connections at once.
    const QList<pid_t> children = childrenOf(static_cast<pid_t>(m_process.processId()));
    // The children were listed before this, because they get another parent once the master is
    // gone and could not be found by its pid.
    m_process.terminate();
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    for (const pid_t child : children)
        ::kill(child, SIGTERM);
    // One deadline covers all children together: after 10 s each one still there is killed without
    // further waiting.
    const QDeadlineTimer deadline(10000);
    for (const pid_t child : children) {
        // Signal 0 sends nothing and only tells whether the process still exists.
        while (::kill(child, 0) == 0 && !deadline.hasExpired())
            QThread::msleep(20);
        if (::kill(child, 0) == 0)
            ::kill(child, SIGKILL);
    }
}

// Kills the processes of logged-in sessions and leaves the master running, so clients lose their
// connection without a goodbye but can connect again.
void DovecotServer::dropConnections()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    const QList<pid_t> sessions = childrenOf(static_cast<pid_t>(m_process.processId()), "imap");
    for (const pid_t session : sessions)
        ::kill(session, SIGKILL);
}
