// The string table: every user-visible text, by number. Texts are exact;
// patterns take their inserts through FormatText (framework.h).
#include "app/framework.h"

#include <algorithm>
#include <iterator>

namespace {

// One row of the table. The text points to a string literal with static lifetime, so the whole
// table is constant data and needs no construction at run time.
struct StringEntry {
    unsigned id;
    // A text may hold newline separators or directives such as %s, %d and %1, which only
    // FormatText fills in; LoadStringRes returns them as they stand.
    const char* text;  // UTF-8
};

// Sorted by id (checked by a test).
constexpr StringEntry kStrings[] = {
    {128, "Tavinel\n\nDocument\nTavinel Files (*.tvl)\n.tvl\nTavinel.Document\nTavinel Document"},
    {1000, "Application error. Unable to complete the last operation."},
    {1100, "File error. Could not access \"%s\". The document will be closed."},
    {1101, "File error. Could not open \"%s\". The file is not a valid Tavinel file."},
    {1102, "File error. \"%s\" requires a newer version of Tavinel in order to be viewed."},
    {1103, "File error. \"%s\" has been secured by the publisher and cannot be viewed."},
    {1104, "File error. Could not write to \"%s\". Make sure you storage card is not locked."},
    {1105, "File error. \"%s\" was not found."},
    {1106, "This page has damaged content. Parts of it cannot be shown."},
    {1107, "File error. Could not open \"%s\"."},
    {1200, "Communication error. Please try again. If unsuccessful, it may be necessary to reset your device."},
    {1201, "Communication error. The WinSock DLL was not found or is older than version 1.1."},
    {1300, "Memory error. Not enough memory to complete the operation."},
    {1400, "Printer error. Please try again."},
    {1401, "Printer error. Could not establish a connection to the printer. Please check your connection or wireless link and try again."},
    {1402, "Printer error. The device is not supported."},
    {1602, "Welcome to Tavinel Viewer.\r\n\r\n"
           "Tavinel shows documents in the compact .tvl format, made on a desktop "
           "computer from office documents, PDF files and web pages.\r\n\r\n"
           "Choose a document from the list to open it. Tap and hold on a page for "
           "more commands; use the tool bar to change pages, zoom and display modes."},
    {1700, "The current document was created with an earlier version of Tavinel and does not support bookmarks."},
    {1701, "The current document was created with an earlier version of Tavinel and does not support notes."},
    {1702, "The current document was created with an earlier version of Tavinel and does not support highlighting."},
    {1703, "The current document was created with an earlier version of Tavinel and does not support comments."},
    {1704, "The current document was created with an earlier version of Tavinel and does not support selecting text."},
    {1705, "The current document was created with an earlier version of Tavinel and does not support finding text."},
    {1706, "The current document was created with an earlier version of Tavinel and does not support saving."},
    {1707, "The current document is read-only and cannot be changed."},
    {1708, "There is no text on this page."},
    {1709, "The selected bookmark will be permanently deleted. Continue?"},
    {1710, "Please select a comment first."},
    {1711, "The selected comment will be permanently deleted. Continue?"},
    {1712, "Please select a bookmark first."},
    {1713, "Comment storage exceeded. Please reduce the number of comments and/or text in your comments in order to continue."},
    {1714, "Bookmark storage exceeded. Please reduce the number of bookmarks and/or your bookmark names in order to continue."},
    {1800, "Personal"},
    {1801, "Document"},
    {1802, "Untitled"},
    {1803, "Page %d"},
    {1804, "Add Note"},
    {1805, "Follow Link?"},
    {1806, "Zoom..."},
    {1807, "%d of %d"},
    {1808, "This link cannot be opened. Only web addresses (http, https) and e-mail addresses (mailto) are followed."},
    {2000, "printer"},
    {2001, "Establishing connection..."},
    {2002, "Discovered\n%s"},
    {2003, "Printing\npage %d of %d\nto\n%s.\n(%d%%)"},
    {2004, "Please wait..."},
    {2100, "Invalid page specified. The document contains %d page(s)."},
    {2101, "Please enter a number between 10 and 300."},
    {2200, "\"%1\" was not found in the document."},
    {2201, "Reached the end of the document. Continue finding from the beginning?"},
    {2202, "Reached the beginning of the document. Continue finding from the end?"},
    {2203, "Searching page %d for"},
    {2204, "\"%s\""},
    {2205, "(tap to cancel)"},
    {2500, "Back"},
    {2501, "Forward"},
    {2502, "Whole Page"},
    {2503, "Flowed"},
    {2504, "Zoom"},
    {2506, "Previous Page"},
    {2507, "Page"},
    {2508, "Next Page"},
    {2509, "Advanced Toolbar"},
    {2510, "Find"},
    {2511, "Find Next"},
    {2512, "Bookmarks"},
    {2513, "Add Bookmark"},
    {2514, "Comments"},
    {2515, "Add Note"},
    {2516, "Rotated"},
    {3000, "There is no flowed text to"},
    {3001, "view. Use the Whole Page"},
    {3002, "and Zoom commands to view"},
    {3003, "and navigate the page."},
    {32827, "Options"},
    {32885, "Go To"},
    {32899, "Tools"},
    {57344, "Tavinel"},
};

// A binary search over kStrings. It finds the right entry only while the ids are ascending, the
// rule StringTableIsSorted checks. It returns null when no entry has the id.
const StringEntry* Find(unsigned id) {
    // The comparator takes an entry and the id being looked for, the form lower_bound needs when
    // the key is not itself an entry. It lands on the first entry whose id is not below the one
    // asked for. Example: asking for 1650 lands on the entry 1700.
    auto it = std::lower_bound(std::begin(kStrings), std::end(kStrings), id,
                               [](const StringEntry& e, unsigned v) { return e.id < v; });
    // Both tests are needed. The end is reached for an id above the last one (57344). An entry
    // with another id is reached for an id that falls in a gap, as 1650 lands on 1700, so the
    // result is null.
    return it != std::end(kStrings) && it->id == id ? it : nullptr;
}

}  // namespace

// Decodes the entry's UTF-8 into a new QString on each call. An unknown id gives a null QString,
// not an error, so formatting it yields an empty string.
QString LoadStringRes(unsigned id) {
    const StringEntry* e = Find(id);
    return e ? QString::fromUtf8(e->text) : QString();
}

// Tells whether the id exists without decoding its text.
bool HasStringRes(unsigned id) {
    return Find(id) != nullptr;
}

// is_sorted alone accepts equal neighbours. adjacent_find then rejects any two neighbours with the
// same id, so together they require strictly ascending ids. Example: ids 1800, 1800 pass is_sorted
// but adjacent_find catches them.
bool StringTableIsSorted() {
    return std::is_sorted(std::begin(kStrings), std::end(kStrings),
                          [](const StringEntry& a, const StringEntry& b) { return a.id < b.id; }) &&
           std::adjacent_find(std::begin(kStrings), std::end(kStrings),
                              [](const StringEntry& a, const StringEntry& b) { return a.id == b.id; }) ==
               std::end(kStrings);
}
