/*
 * Keeps a file under a write lease so that a test can catch a reader inside open(), and reduces a
 * folder tree to one hash to compare before and after. The constructor takes the lease,
 * readerWaiting() is polled until the reader is stuck, and release() lets it go on.
 */
#include "HeldFile.h"

#include "../fakes/BlockedOpen.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

HeldFile::HeldFile(const QString &path)
{
    // The lease break is announced with SIGIO, whose default ends the process.
    std::signal(SIGIO, SIG_IGN);
    m_fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    // The system grants a write lease only while nobody else has the file open. When it is
    // refused, m_fd goes back to -1 and isHeld() is false.
    if (m_fd >= 0 && ::fcntl(m_fd, F_SETLEASE, F_WRLCK) != 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

bool HeldFile::readerWaiting(qint64 process) const
{
    // Seen once is enough: the state in /proc may read "running" for a moment.
    if (!m_readerSeen)
        m_readerSeen = m_fd >= 0 && ::fcntl(m_fd, F_GETLEASE) != F_WRLCK && ThreadBlockedInOpen(process);
    return m_readerSeen;
}

void HeldFile::release()
{
    // The destructor calls this too, so a second call must do nothing.
    if (m_fd < 0)
        return;
    ::fcntl(m_fd, F_SETLEASE, F_UNLCK);
    ::close(m_fd);
    m_fd = -1;
}

QByteArray TreeDigest(const QString &root)
{
    QStringList entries;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        QString entry = QDir(root).relativeFilePath(path) + QLatin1Char('|');
        // Links are tested first because isDir() and isFile() follow them to the target.
        if (info.isSymLink())
            entry += QStringLiteral("link:") + info.symLinkTarget();
        else if (info.isDir())
            entry += QStringLiteral("folder");
        else if (info.isFile()) {
            QFile file(path);
            entry += QString::number(info.size()) + QLatin1Char(':');
            if (file.open(QIODevice::ReadOnly))
                entry += QString::fromLatin1(
                    QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex());
        } else {
            entry += QStringLiteral("other");
        }
        entries.append(entry);
    }
    // The iterator promises no order; sorting makes equal trees give equal digests.
    std::sort(entries.begin(), entries.end());
    return QCryptographicHash::hash(entries.join(QLatin1Char('\n')).toUtf8(), QCryptographicHash::Sha256)
        .toHex();
}
