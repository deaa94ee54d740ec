#pragma once

#include "ImapError.h"

#include <atomic>

// The one answer to a lost connection: a few new connections after growing
// pauses (by default four, after 1, 2, 4 and 8 seconds), each pause cut by the
// cancel flag within a fraction of a second. Only a lost or silent connection
// or a garbled answer is worth another connection; a refused login or
// certificate, BYE, a full quota and Stop are not (asking again would only
// lock the account or ignore the user). The count starts again once a new
// connection got work done.
class ImapRetry
{
public:
    ImapRetry(int attempts, int firstPauseMs, const std::atomic<bool> *cancel)
        : m_attempts(attempts)
        , m_firstPauseMs(firstPauseMs)
        , m_cancel(cancel)
    { }

    // Whether a new connection may follow this error; waits its pause first.
    // A stop during the pause turns *error into ImapError::Cancelled.
    bool again(ImapError *error);
    // A connection did useful work: the next loss gets every attempt again.
    void succeeded() { m_used = 0; }
    // New connections made, over the whole run.
    int total() const { return m_total; }

    static bool worthIt(const ImapError &error);

private:
    int m_attempts;
    int m_firstPauseMs;
    const std::atomic<bool> *m_cancel;
    int m_used = 0;
    int m_total = 0;
};
