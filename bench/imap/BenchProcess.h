#pragma once

#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

class DovecotServer;

// What one timed process took: its seconds (-1 when it failed), and its own
// processor seconds and peak memory, from wait4().
struct Timed
{
    double seconds = -1;
    double processor = 0;
    double peakMb = 0;
};

// Runs command (the program's path first) with the environment given (the
// system's when empty), its output appended to log, and waits for it. A
// failure, or an exit status other than 0, prints the log and gives seconds -1.
Timed runTimed(const QStringList &command, const QProcessEnvironment &environment, const QString &log);

// A whole `mailferry-convert --format imap` of store under root of the
// server's account, through port (the server's own, or a proxy's in front of
// it), over TLS or (plain) unencrypted to the loopback address; with an
// upload journal of its own.
Timed convertUpload(const DovecotServer &server, quint16 port, const QString &converter, const QString &store,
    const QString &root, bool plain = false);

// The messages the server holds under root, as doveadm counts them.
int messagesUnder(const DovecotServer &server, const QString &root);

double median(QList<double> values);
