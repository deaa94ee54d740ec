#pragma once

#include "FileError.h"

#include <QString>

// One update at a time on the machine for this account: whoever writes into
// the update folder holds an exclusive lock (flock) on a file in it, from
// the first write until the download is installed or given up. The system
// drops the lock when the holder ends, even when it crashes, so a lock is
// never left behind. A second holder, in this process or another, is refused.
class UpdateLock
{
public:
    UpdateLock() = default;
    UpdateLock(const UpdateLock &) = delete;
    UpdateLock &operator=(const UpdateLock &) = delete;
    ~UpdateLock() { release(); }

    // Makes and checks the update folder, then takes the lock without
    // waiting. False with the reason in *error when either fails.
    bool acquire(FileError *error);
    void release();
    bool isHeld() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};
