/*
 * Decides whether a failed connection is tried again, and sleeps in short steps so that a stop is
 * noticed.
 */
#include "ImapRetry.h"

#include <QThread>

bool ImapRetry::worthIt(const ImapError &error)
{
    return error.kind == ImapError::Network || error.kind == ImapError::Timeout
        || error.kind == ImapError::Protocol;
}

bool ImapRetry::again(ImapError *error)
{
    if (!worthIt(*error) || m_used >= m_attempts)
        return false;
    // Doubles with each attempt used: 1000 ms and m_used 2 give 4000. The cast makes the shift 64
    // bits wide.
    const qint64 pauseMs = qint64(m_firstPauseMs) << m_used;
    for (qint64 waited = 0; waited < pauseMs; waited += 50) {
        if (m_cancel && m_cancel->load())
            return ImapError::fail(error, ImapError::Cancelled, QStringLiteral("Stopped."));
        QThread::msleep(50);
    }
    ++m_used;
    ++m_total;
    return true;
}
