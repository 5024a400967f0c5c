// The view's back/forward history: every change of page or display mode with
// the scroll position it was left at.
//
// Entries are ordered by position; `tick` only answers "which of several
// entries for the same page and mode was written last". It is a 64-bit count
// of writes, so it never wraps and two writes in the same millisecond still
// differ.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

struct HistoryEntry {
    uint16_t page = 0;      // the engine's page index: up to 65,535 pages
    int16_t mode = -1;       // -1 Whole Page, -2 Flowed, 10..300 zoom percent
    int16_t flowedSize = 2;  // 0..4
    int16_t scrollX = 0;
    int16_t scrollY = 0;
    uint64_t tick = 0;       // write order, see above
};

class History {
public:
    // An empty history that grows by `step` entries at a time.
    explicit History(int step = 10);

    // The new entry follows the current one; forward entries are dropped. A
    // history that cannot grow drops the new entry.
    void Push(uint16_t page, int16_t mode, int16_t flowedSize, int16_t x, int16_t y);
    // Rewrites the current entry's size and scroll position (page and mode stay).
    void UpdateCurrent(int16_t flowedSize, int16_t x, int16_t y);
    // Moves one entry back or forward; nothing when that is not possible.
    std::optional<HistoryEntry> Back();
    std::optional<HistoryEntry> Forward();
    bool CanGoBack() const { return m_current > 0; }
    bool CanGoForward() const { return m_current >= 0 && m_current < int(m_entries.size()) - 1; }
    // The most recently written entry for (page, mode, size), if any.
    std::optional<HistoryEntry> LastPosition(uint16_t page, int16_t mode, int16_t flowedSize) const;
    // Empties the history (same step).
    void Reset();

    int Count() const { return int(m_entries.size()); }
    int Current() const { return m_current; }
    int Capacity() const { return int(m_entries.capacity()); }
    const HistoryEntry& At(int i) const { return m_entries[size_t(i)]; }

private:
    int m_step;
    int m_current = -1;
    uint64_t m_clock = 0;
    std::vector<HistoryEntry> m_entries;
};
