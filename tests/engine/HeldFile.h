#pragma once

#include <QByteArray>
#include <QString>

// Holds a regular file with a write lease: whoever opens it meanwhile waits in
// open() until release() (or the system's lease-break time, 45 s by default).
// So a test can stop a conversion in the middle of a message without a named
// pipe, which the converter no longer opens.
class HeldFile
{
public:
    explicit HeldFile(const QString &path);
    HeldFile(const HeldFile &) = delete;
    HeldFile &operator=(const HeldFile &) = delete;
    ~HeldFile() { release(); }

    bool isHeld() const { return m_fd >= 0; }
    // True once the reader waits in open(): the lease is being broken and a
    // thread of process (0: this one) sleeps in a blocking open. Stays true.
    bool readerWaiting(qint64 process = 0) const;
    void release();

private:
    int m_fd = -1;
    mutable bool m_readerSeen = false;
};

// A digest of every name, kind, link target and file content below root, so
// that a test can tell that nothing there changed.
QByteArray TreeDigest(const QString &root);
