// The back/forward history; see history.h.
#include "view/history.h"

#include <algorithm>
#include <new>

// A step below 1 becomes 1, so each growth adds at least one entry.
History::History(int step) : m_step(std::max(1, step)) {
    try {
        m_entries.reserve(size_t(m_step));
    } catch (const std::bad_alloc&) {
        // Capacity 0: pushes try to grow again.
    }
}

void History::Push(uint16_t page, int16_t mode, int16_t flowedSize, int16_t x, int16_t y) {
    // Drops forward entries past the current one. From an empty history (current -1) this resizes
    // to 0.
    m_entries.resize(size_t(m_current + 1));
    // Growth is done by hand, in step-sized chunks, so a failed allocation can be caught here. If
    // it fails, the forward entries are already gone and current stays on the last entry.
    if (m_entries.size() == m_entries.capacity()) {
        try {
            m_entries.reserve(m_entries.capacity() + size_t(m_step));
        } catch (const std::bad_alloc&) {
            return;  // dropped; navigation goes on
        }
    }
    // Example: step 10, entries 0..9, current 4. The resize leaves 5 entries, there is still room,
    // the push lands at 5 and current becomes 5.
    m_entries.push_back({page, mode, flowedSize, x, y, ++m_clock});
    m_current = int(m_entries.size()) - 1;
}

void History::UpdateCurrent(int16_t flowedSize, int16_t x, int16_t y) {
    if (m_current < 0)
        return;
    HistoryEntry& e = m_entries[size_t(m_current)];
    e.flowedSize = flowedSize;
    e.scrollX = x;
    e.scrollY = y;
    e.tick = ++m_clock;
}

std::optional<HistoryEntry> History::Back() {
    if (!CanGoBack())
        return std::nullopt;
    // Decrements first, then reads, so the entry returned is the new current one.
    return m_entries[size_t(--m_current)];
}

std::optional<HistoryEntry> History::Forward() {
    if (!CanGoForward())
        return std::nullopt;
    return m_entries[size_t(++m_current)];
}

std::optional<HistoryEntry> History::LastPosition(uint16_t page, int16_t mode, int16_t flowedSize) const {
    const HistoryEntry* best = nullptr;
    // Every write takes a fresh tick, so no two entries tie and the later write wins.
    for (const HistoryEntry& e : m_entries)
        if (e.page == page && e.mode == mode && e.flowedSize == flowedSize && (!best || e.tick > best->tick))
            best = &e;
    if (!best)
        return std::nullopt;
    return *best;
}

void History::Reset() {
    m_entries.clear();
    m_entries.shrink_to_fit();
    m_current = -1;
    // shrink_to_fit may keep its capacity. Swapping with a freshly built History restores exactly
    // one step's reservation, or none if that reservation failed.
    History fresh(m_step);
    m_entries.swap(fresh.m_entries);
}
