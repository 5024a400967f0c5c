// `tvl find`: every match of a pattern through the document, page by page
// from a starting page and wrapping once, as the viewer's Find steps through
// it. Exit status as grep: 0 when something was found, 1 when nothing was.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "command.h"
#include "services/docservices.h"
#include "services/textservices.h"
#include "text/textsearch.h"
#include "textdoc.h"

namespace tvl::cli {
namespace {

constexpr int kContext = 30;  // characters of context on each side of a match

// One match as found: its anchor range as FindInPage returned it and that range's text as UTF-8,
// kept for output until every page has been searched.
struct Match {
    long page;  // from 1
    AnchorRange range;
    std::string text;
};

// Compares only the block and glyph of both ends and leaves out page, kind and the other position
// fields. It is only used within one page's search.
bool SamePlace(const AnchorRange& a, const AnchorRange& b) {
    return a.start.block == b.start.block && a.start.glyph == b.start.glyph && a.end.block == b.end.block &&
           a.end.glyph == b.end.glyph;
}

// One line of context: item ends and tabs become spaces.
std::string OneLine(const std::string& s) {
    // A CR LF pair becomes one space, so a, CR, LF, b gives "a b". A lone CR is copied as it is.
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') {
            out += ' ';
            ++i;
        } else {
            out += (s[i] == '\n' || s[i] == '\t' || s[i] == '\f') ? ' ' : s[i];
        }
    }
    return out;
}

// At most n characters (UTF-8 sequences kept whole) from the front or the back.
std::string Front(const std::string& s, int n) {
    // Counts lead bytes: each step passes one byte and then any continuation bytes (10xxxxxx). So
    // "é", stored as C3 A9, counts once and is never split.
    size_t i = 0;
    for (int k = 0; i < s.size() && k < n; ++k) {
        ++i;
        while (i < s.size() && (uint8_t(s[i]) & 0xC0) == 0x80) ++i;
    }
    return s.substr(0, i);
}
// Walks back from the end in the same way, stopping on a lead byte, so the last n characters come
// out whole.
std::string Back(const std::string& s, int n) {
    size_t i = s.size();
    for (int k = 0; i > 0 && k < n; ++k) {
        --i;
        while (i > 0 && (uint8_t(s[i]) & 0xC0) == 0x80) --i;
    }
    return s.substr(i);
}

// "...before[[match]]after..." within the match's blocks. The pieces are cut
// from two longer ranges so the spaces around the match stay.
std::string Context(Document* doc, const Match& m) {
    // head runs from up to kContext glyphs before the match, within its start block, to the
    // match's end. whole runs from the same start to the end of the match's end block. A match
    // starting at glyph 12 takes head from glyph 0.
    AnchorRange head = m.range, whole = m.range;
    head.start.glyph = int16_t(m.range.start.glyph > kContext ? m.range.start.glyph - kContext : 0);
    whole.start = head.start;
    whole.end.glyph = kAnchorEnd;
    std::string upToEnd, all;
    RangeUtf8(doc, head, &upToEnd);
    RangeUtf8(doc, whole, &all);
    // The match text is taken as the tail of upToEnd, so what comes before it is upToEnd less that
    // many bytes, and what comes after is what whole holds beyond upToEnd. The raw bytes are cut
    // first and trimmed to kContext characters only after OneLine, so multi-byte characters stay
    // whole.
    const size_t cut = upToEnd.size() >= m.text.size() ? upToEnd.size() - m.text.size() : 0;
    const std::string before = upToEnd.substr(0, cut);
    const std::string after = all.size() > upToEnd.size() ? all.substr(upToEnd.size()) : std::string();
    return Back(OneLine(before), kContext) + "[[" + OneLine(m.text) + "]]" + Front(OneLine(after), kContext);
}

// Searches every page once, in viewer order from --from, and collects all matches before printing
// any. It returns kExitFailure when the list is empty.
int RunFind(const std::vector<std::string>& in) {
    Args args;
    std::string error;
    if (!ParseArgs(in, {"from"}, {"case", "whole-word", "backward", "json"}, &args, &error))
        return UsageError("find", error);
    if (args.positional.size() != 2) return UsageError("find", "expected FILE and PATTERN");
    long from = 1;
    if (args.Has("from")) {
        char* end = nullptr;
        const std::string v = args.Value("from");
        from = std::strtol(v.c_str(), &end, 10);
        // The value must be the whole text and between 1 and 65535. Whether the document has that
        // page is only known once it is open.
        if (v.empty() || *end || from < 1 || from > 65535) return UsageError("find", "--from wants a page number from 1");
    }
    const std::string path = args.positional[0];
    const std::u16string pattern = Utf16Of(args.positional[1]);
    if (pattern.empty()) return UsageError("find", "the pattern is empty");
    uint16_t flags = 0;
    if (args.Has("case")) flags |= kSearchMatchCase;
    if (args.Has("whole-word")) flags |= kSearchWholeWords;
    const bool backward = args.Has("backward");
    if (backward) flags |= kSearchBackward;
    const bool json = args.Has("json");

    ServiceDocument d;
    ErrorCode err = d.Open(path);
    if (err != ERR_NONE) return Fail(path, ErrorText(err, path), err);
    const long pages = d.PageCount();
    if (from > pages)
        return Fail(path, "no page " + std::to_string(from) + "; the document has " + std::to_string(pages) + " pages",
                    ERR_BAD_DATA);

    std::vector<Match> matches;
    // char16_t and uint16_t have the same size, so the pattern's code units pass to FindInPage as
    // they are. c_str keeps the terminating zero after them.
    const auto* units = reinterpret_cast<const uint16_t*>(pattern.c_str());
    for (long step = 0; step < pages; ++step) {
        // Forward: from, from + 1, ..., last, 1, ...; backward the other way round.
        const long p = backward ? ((from - 1 - step) % pages + pages) % pages : (from - 1 + step) % pages;
        PageInfo info{};
        Page* page = LoadPage(d.doc, uint16_t(p), &info, &err);
        if (!page) return Fail(path, "page " + std::to_string(p + 1) + ": " + ErrorText(err, path), err);
        AnchorRange range{};
        range.kind = kAnchorText;
        // The search starts from an empty range at the page's edge: its beginning going forward,
        // kAnchorEnd going backward.
        const int16_t edge = backward ? kAnchorEnd : 0;
        range.start = range.end = AnchorPosition{int16_t(p), edge, edge, 0, 0, 0};
        // Each search goes on from the last match; a match that does not move
        // ends the page, so nothing can loop.
        for (;;) {
            // range{} leaves valid at zero, so the first result is never taken for a repeat. After
            // that, each result must differ from the one before it to be listed.
            const AnchorRange previous = range;
            err = FindInPage(d.doc, page, units, flags, &range);
            if (err != ERR_NONE) {
                UnloadPage(page);
                return Fail(path, "page " + std::to_string(p + 1) + ": " + ErrorText(err, path), err);
            }
            if (!range.valid || (previous.valid && SamePlace(previous, range))) break;
            Match m{p + 1, range, {}};
            RangeUtf8(d.doc, range, &m.text);
            matches.push_back(m);
        }
        // Each page is unloaded before the next one loads; the matches keep only their ranges and
        // text.
        UnloadPage(page);
    }

    std::string out;
    if (json) {
        // JSON keeps the raw anchors, [block, glyph] for each end, plus the matched text. Plain
        // output builds each match's context from the document, which is still open.
        out = "{\"matches\": [";
        for (size_t i = 0; i < matches.size(); ++i) {
            const Match& m = matches[i];
            out += (i ? ", " : "") + std::string("{\"page\": ") + std::to_string(m.page) + ", \"start\": [" +
                   std::to_string(m.range.start.block) + ", " + std::to_string(m.range.start.glyph) + "], \"end\": [" +
                   std::to_string(m.range.end.block) + ", " + std::to_string(m.range.end.glyph) +
                   "], \"text\": " + JsonString(m.text) + "}";
        }
        out += "]}\n";
    } else {
        for (const Match& m : matches) out += std::to_string(m.page) + ": " + Context(d.doc, m) + "\n";
    }
    // Everything goes out in one write, so stdout gets nothing unless every page was searched.
    std::fwrite(out.data(), 1, out.size(), stdout);
    return matches.empty() ? kExitFailure : kExitOk;
}

const TvlCommandRegistration kRegister({
    "find",
    "find FILE PATTERN [--case] [--whole-word] [--backward] [--from PAGE] [--json]",
    "list every match of a pattern",
    "Lists every match of PATTERN through the document, from page --from (default 1)\n"
    "to the end and on from the first page, once round, as the viewer's Find Next\n"
    "steps through them. Exit status 0 when something was found, 1 when nothing was.\n\n"
    "  --case         match case (default: ignore it)\n"
    "  --whole-word   only matches that are whole words\n"
    "  --backward     search towards the beginning, pages and matches in reverse\n"
    "  --from PAGE    the page to start on, from 1\n"
    "  --json         {\"matches\": [{\"page\": N, \"start\": [block, character],\n"
    "                 \"end\": [block, character], \"text\": MATCHED}]}\n"
    "Plain output: one line per match, PAGE: context with the match in [[ ]].\n",
    &RunFind,
});

}  // namespace
}  // namespace tvl::cli
