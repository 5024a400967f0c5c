// Keeps the system from sleeping or going idle while a print job runs: a
// logind inhibitor lock (org.freedesktop.login1.Manager.Inhibit), held as
// the file descriptor logind hands out and released by closing it. The lock
// dies with the process, so a crash leaves nothing behind. Without a system
// bus or logind (containers, other init systems) it holds nothing and the
// job runs all the same.
#pragma once

#include <memory>

class CSleepInhibitor {
public:
    CSleepInhibitor();
    ~CSleepInhibitor();
    CSleepInhibitor(const CSleepInhibitor&) = delete;
    CSleepInhibitor& operator=(const CSleepInhibitor&) = delete;
    bool Held() const;

private:
    struct Lock;
    std::unique_ptr<Lock> m_lock;
};
