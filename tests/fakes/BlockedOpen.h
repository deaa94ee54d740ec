#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <sys/syscall.h>

// Tests hold a message file under a lease so that the converter waits to
// open it. The read-ahead's non-blocking look at the file breaks the lease
// too, so a held reader is told apart by a thread that sleeps in a blocking
// open: /proc/<process>/task/<thread>/syscall starts with the number of the
// call a sleeping thread is in (and says "running" otherwise).
inline bool ThreadBlockedInOpen(qint64 process = 0)
{
    const QString tasks
        = process > 0 ? QStringLiteral("/proc/%1/task").arg(process) : QStringLiteral("/proc/self/task");
    const QStringList threads = QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &thread : threads) {
        QFile call(tasks + QLatin1Char('/') + thread + QStringLiteral("/syscall"));
        if (!call.open(QIODevice::ReadOnly))
            continue;
        bool ok = false;
        const long number = call.readAll().split(' ').value(0).toLong(&ok);
#ifdef SYS_open
        if (ok && number == SYS_open)
            return true;
#endif
        if (ok && number == SYS_openat)
            return true;
    }
    return false;
}
