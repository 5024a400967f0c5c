// Description parsing: nlohmann-json for the syntax, a small scanner of our own
// for line numbers (the library keeps none), and checked field readers that
// name the field path in every message. No exception leaves this file.
#include "builder/description.h"

#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

// The build passes these to users of the library; the library itself falls
// back to Debian's location of fonts-dejavu-core.
#ifndef TVL_DEFAULT_FONT
#define TVL_DEFAULT_FONT "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
#endif
#ifndef TVL_DEFAULT_BOLD_FONT
#define TVL_DEFAULT_BOLD_FONT "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"
#endif

namespace tvl::builder {

using Json = nlohmann::json;

namespace {

// ---- line numbers ------------------------------------------------------------

// Walks JSON text that the library has already accepted and records the line
// on which each value starts, keyed by its path ("pages[0].blocks[1].size").
class LineScanner {
public:
    // Holds a reference to the text, so the scanned string must outlive the Scan call.
    explicit LineScanner(const std::string& text) : s_(text) {}
    // The root value is keyed by the empty path, which LineOf falls back to when nothing closer
    // was recorded.
    std::map<std::string, int> Scan() {
        SkipSpace();
        Value("");
        return lines_;
    }

private:
    // Counts a line at each newline passed, so line_ follows the position as the scan moves on.
    void SkipSpace() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) {
            if (s_[i_] == '\n') ++line_;
            ++i_;
        }
    }
    // Starts on the opening quote and leaves i_ past the closing one; an escaped character is
    // taken without its backslash, so an escaped quote does not end the string. The result only
    // serves to build paths.
    std::string String() {
        std::string out;
        ++i_;  // opening quote
        while (i_ < s_.size() && s_[i_] != '"') {
            if (s_[i_] == '\\' && i_ + 1 < s_.size()) ++i_;
            out += s_[i_++];
        }
        ++i_;
        return out;
    }
    // Skips a value without recursing (deeply nested input must not exhaust
    // the stack; no field we read lies that deep anyway).
    void SkipValue() {
        // Called with i_ on an opening bracket: depth rises at each [ or { and falls at each ] or
        // }, and the loop stops once it is back at zero, with i_ just past the matching close.
        // Strings are skipped whole so brackets inside them do not count.
        int depth = 0;
        do {
            char c = s_[i_];
            if (c == '"') {
                String();
                continue;
            }
            // Newlines are still counted here so the values after the skipped one keep correct
            // lines.
            if (c == '\n') ++line_;
            if (c == '[' || c == '{') ++depth;
            if (c == ']' || c == '}') --depth;
            ++i_;
        } while (i_ < s_.size() && depth > 0);
    }
    void Value(const std::string& path) {
        if (i_ >= s_.size()) return;
        // emplace keeps the first entry for a path, so with a repeated key the line of its first
        // occurrence is the one reported.
        lines_.emplace(path, line_);
        char c = s_[i_];
        // Past 40 open levels the value is skipped without recording its inner paths; a message
        // about anything inside it then falls back, through LineOf, to this value's line. depth_
        // is only raised for brackets and is lowered again on every way out.
        if ((c == '{' || c == '[') && ++depth_ > 40) {
            --depth_;
            SkipValue();
            return;
        }
        if (c == '{') {
            ++i_;
            SkipSpace();
            while (i_ < s_.size() && s_[i_] != '}') {
                // Commas are stepped over at the top of the loop rather than after each member, so
                // only a closing brace ends it.
                if (s_[i_] == ',') { ++i_; SkipSpace(); continue; }
                std::string key = String();
                SkipSpace();
                // The library already accepted this text, so the character after the key is the
                // colon.
                ++i_;  // colon
                SkipSpace();
                Value(path.empty() ? key : path + "." + key);
                SkipSpace();
            }
            ++i_;
            --depth_;
        } else if (c == '[') {
            ++i_;
            SkipSpace();
            int index = 0;
            while (i_ < s_.size() && s_[i_] != ']') {
                if (s_[i_] == ',') { ++i_; SkipSpace(); continue; }
                // Elements get their index in the path, so the second block of the first page is
                // recorded as pages[0].blocks[1].
                Value(path + "[" + std::to_string(index++) + "]");
                SkipSpace();
            }
            ++i_;
            --depth_;
        } else if (c == '"') {
            String();
        } else {
            // Numbers, true, false and null run up to the next delimiter or whitespace; nothing is
            // read from them but their start line.
            while (i_ < s_.size() && s_[i_] != ',' && s_[i_] != '}' && s_[i_] != ']' && s_[i_] != ' ' &&
                   s_[i_] != '\n' && s_[i_] != '\r' && s_[i_] != '\t')
                ++i_;
        }
    }

    const std::string& s_;
    size_t i_ = 0;
    int line_ = 1;
    int depth_ = 0;
    std::map<std::string, int> lines_;
};

// ---- checked readers ---------------------------------------------------------------

class Reader {
public:
    // dir is the description's folder with its trailing slash, or empty, and Path prefixes it to
    // relative names.
    Reader(std::string file, std::map<std::string, int> lines, std::string dir)
        : file_(std::move(file)), lines_(std::move(lines)), dir_(std::move(dir)) {}

    int LineOf(std::string path) const {
        // A missing field is reported on its object's line.
        while (true) {
            auto it = lines_.find(path);
            if (it != lines_.end()) return it->second;
            size_t cut = path.find_last_of(".[");
            if (cut == std::string::npos) return lines_.count("") ? lines_.at("") : 1;
            path.resize(cut);
        }
    }
    std::string Where(const std::string& path) const {
        return file_ + ":" + std::to_string(LineOf(path)) + ": " + (path.empty() ? "(top)" : path);
    }
    // Keeps only the first message and always returns false, so readers can write return
    // r.Fail(...) and the first problem found is the one reported.
    bool Fail(const std::string& path, const std::string& message) {
        if (error_.empty()) error_ = Where(path) + ": " + message;
        return false;
    }
    const std::string& error() const { return error_; }

    // Join and Index build paths in the same form as LineScanner, which is what lets LineOf find
    // their lines.
    static std::string Join(const std::string& path, const std::string& key) {
        return path.empty() ? key : path + "." + key;
    }
    static std::string Index(const std::string& path, size_t i) {
        return path + "[" + std::to_string(i) + "]";
    }

    // Rejects fields this reader does not know: a typo should not silently
    // fall back to a default.
    bool Known(const Json& obj, const std::string& path, std::initializer_list<const char*> keys) {
        // Also refuses a value that is not an object, so after a true result callers can look
        // fields up in it.
        if (!obj.is_object()) return Fail(path, "expected an object");
        std::set<std::string> allowed(keys.begin(), keys.end());
        for (auto it = obj.begin(); it != obj.end(); ++it)
            if (!allowed.count(it.key())) return Fail(Join(path, it.key()), "unknown field");
        return true;
    }

    // Integer in [lo, hi]; `required` decides whether absence is an error.
    bool Int(const Json& obj, const std::string& path, const char* key, int64_t lo, int64_t hi,
             int32_t* out, bool required) {
        // Numbers are read as double, so 1e3 passes as 1000 and 2.5 fails as not whole; the range
        // check comes last. When the field is absent *out keeps its value, which callers use as
        // the default.
        std::string p = Join(path, key);
        auto it = obj.find(key);
        if (it == obj.end()) return required ? Fail(p, "missing") : true;
        if (!it->is_number()) return Fail(p, "expected a number");
        double v = it->get<double>();
        if (v != std::floor(v)) return Fail(p, "expected a whole number");
        if (v < double(lo) || v > double(hi))
            return Fail(p, "expected a number from " + std::to_string(lo) + " to " + std::to_string(hi));
        *out = static_cast<int32_t>(v);
        return true;
    }
    bool Positive(const Json& obj, const std::string& path, const char* key, double max, double* out,
                  bool required) {
        std::string p = Join(path, key);
        auto it = obj.find(key);
        if (it == obj.end()) return required ? Fail(p, "missing") : true;
        // The single test !(v > 0) rejects zero and negatives; the message shows max cut to a
        // whole number.
        if (!it->is_number() || !(it->get<double>() > 0)) return Fail(p, "expected a positive number");
        if (it->get<double>() > max) return Fail(p, "expected a number up to " + std::to_string(int(max)));
        *out = it->get<double>();
        return true;
    }
    bool Str(const Json& obj, const std::string& path, const char* key, std::string* out, bool required) {
        std::string p = Join(path, key);
        auto it = obj.find(key);
        if (it == obj.end()) return required ? Fail(p, "missing") : true;
        if (!it->is_string()) return Fail(p, "expected a string");
        *out = it->get<std::string>();
        return true;
    }
    // Always optional: an absent field leaves *out at its default.
    bool Bool(const Json& obj, const std::string& path, const char* key, bool* out) {
        auto it = obj.find(key);
        if (it == obj.end()) return true;
        if (!it->is_boolean()) return Fail(Join(path, key), "expected true or false");
        *out = it->get<bool>();
        return true;
    }
    // A list of whole numbers of a given length (0 = any even length >= 6).
    bool Ints(const Json& obj, const std::string& path, const char* key, size_t count,
              std::vector<int32_t>* out) {
        std::string p = Join(path, key);
        auto it = obj.find(key);
        if (it == obj.end()) return Fail(p, "missing");
        if (!it->is_array()) return Fail(p, "expected a list of numbers");
        // count 0 asks for an even length of at least six, three or more x, y pairs, as polygons
        // need; any other count must match exactly.
        if (count ? it->size() != count : (it->size() < 6 || it->size() % 2))
            return Fail(p, count ? "expected " + std::to_string(count) + " numbers"
                                 : "expected at least three x, y pairs");
        out->clear();
        for (size_t i = 0; i < it->size(); ++i) {
            const Json& v = (*it)[i];
            if (!v.is_number() || v.get<double>() != std::floor(v.get<double>()))
                return Fail(Index(p, i), "expected a whole number");
            // Each number must fit in 16 signed bits.
            if (v.get<double>() < -32768 || v.get<double>() > 32767)
                return Fail(Index(p, i), "expected a number from -32768 to 32767");
            out->push_back(static_cast<int32_t>(v.get<double>()));
        }
        return true;
    }

    // "#RRGGBB" or a name from the colour map.
    bool Colour(const Json& obj, const std::string& path, const char* key, Rgb* out, bool* present = nullptr) {
        // present is set before the type check, so it is true even when the value then fails; an
        // absent field leaves both *out and *present untouched.
        std::string p = Join(path, key);
        auto it = obj.find(key);
        if (it == obj.end()) return true;
        if (present) *present = true;
        if (!it->is_string()) return Fail(p, "expected a colour (\"#RRGGBB\" or a name from \"colours\")");
        return ParseColour(it->get<std::string>(), p, out);
    }
    bool ParseColour(const std::string& s, const std::string& p, Rgb* out) {
        // Names from the description's colours map are tried first, so a name defined there wins
        // over reading the same string as #RRGGBB.
        auto named = colours.find(s);
        if (named != colours.end()) { *out = named->second; return true; }
        if (s.size() == 7 && s[0] == '#') {
            // Six hex digits of either case, most significant first: #1A2B3C gives v = 0x1A2B3C
            // and the colour 0x1A, 0x2B, 0x3C.
            unsigned v = 0;
            for (size_t i = 1; i < 7; ++i) {
                char c = s[i];
                int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                        : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
                if (d < 0) return Fail(p, "expected a colour (\"#RRGGBB\" or a name from \"colours\")");
                v = v * 16 + unsigned(d);
            }
            *out = Rgb{uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
            return true;
        }
        return Fail(p, "unknown colour \"" + s + "\"");
    }

    // Font names: "regular", "bold", a file name in the default font folder,
    // or a path (relative to the description).
    std::string FontPath(const std::string& name) const {
        // Tried in order: the two built-in names, an absolute path, a bare name in the default
        // font's folder (with .ttf added when it has no dot, so Serif becomes that folder's
        // Serif.ttf, used only if it opens), and last a path relative to the description.
        if (name == "regular") return TVL_DEFAULT_FONT;
        if (name == "bold") return TVL_DEFAULT_BOLD_FONT;
        if (!name.empty() && name[0] == '/') return name;
        if (name.find('/') == std::string::npos) {
            std::string dflt = TVL_DEFAULT_FONT;
            std::string folder = dflt.substr(0, dflt.find_last_of('/') + 1);
            std::string inFolder = folder + name + (name.find('.') == std::string::npos ? ".ttf" : "");
            if (std::ifstream(inFolder).good()) return inFolder;
        }
        // A bare name that does not open in the font folder falls through to here and is looked
        // for next to the description.
        return Path(name);
    }
    std::string Path(const std::string& name) const {
        if (!name.empty() && name[0] == '/') return name;
        return dir_ + name;
    }

    // Shared reading state: colours and resolution are filled by ParseDescription before any page
    // is read; pageWidth and pageHeight hold the page ReadPage is on, for ReadBlock's fit check;
    // pageCount stays 0 until every page is read, so page numbers can only be checked after that.
    std::map<std::string, Rgb> colours;
    int32_t resolution = 96;
    int32_t pageCount = 0;  // known after pages are read; used to check page references
    int32_t pageWidth = 0, pageHeight = 0;

private:
    std::string file_;
    std::map<std::string, int> lines_;
    std::string dir_;
    std::string error_;
};

// The largest signed 16-bit value, the bound on page sizes and coordinates.
constexpr int32_t kMaxCoord = 32767;

// ---- generated prose -----------------------------------------------------------------

// A fixed-seed generator, so the long sample is the same on every machine
// (the standard library's distributions are not).
struct Prose {
    uint64_t state;
    // For the seeds ReadGenerated passes (0 to 0x7FFFFFFF) the product stays below 2^64, so adding
    // 1 leaves the state nonzero; the xorshift steps below would keep a zero state at zero.
    explicit Prose(uint64_t seed) : state(seed * 2654435761u + 1) {}
    uint32_t Next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        // Three shift-xor steps update the 64-bit state; the value returned is its bits 11 to 42.
        return static_cast<uint32_t>(state >> 11);
    }
    // Inclusive at both ends, from the remainder of one Next() call: Range(30, 80) yields 30 to
    // 80.
    uint32_t Range(uint32_t lo, uint32_t hi) { return lo + Next() % (hi - lo + 1); }

    std::string Word() {
        static const char* const kWords[] = {
            "page", "viewer", "document", "reader", "screen", "stylus", "column", "margin", "letter",
            "outline", "shape", "record", "river", "harbour", "lantern", "meadow", "quiet", "bright",
            "slowly", "carefully", "under", "over", "between", "through", "morning", "evening", "road",
            "window", "garden", "story", "chapter", "paper", "ink", "travel", "north", "south", "winter",
            "summer", "small", "large", "handheld", "pocket", "display", "pixel", "careful", "simple",
            "the", "a", "of", "and", "to", "in", "with", "for", "on", "was", "is", "every", "some"};
        // Only Next() picks words, so the same seed always gives the same word sequence.
        return kWords[Next() % (sizeof(kWords) / sizeof(kWords[0]))];
    }
    std::string Paragraph(uint32_t minWords, uint32_t maxWords) {
        uint32_t n = Range(minWords, maxWords);
        std::string out;
        bool capital = true;
        for (uint32_t i = 0; i < n; ++i) {
            std::string w = Word();
            // Every word in the list starts with a lowercase letter, so this shifts it to the
            // capital at the start of each sentence.
            if (capital) w[0] = static_cast<char>(w[0] - 'a' + 'A');
            capital = false;
            if (!out.empty()) out += ' ';
            out += w;
            // Each word ends a sentence with chance 1 in 12, and the last always does, so a
            // paragraph ends with a full stop; otherwise a comma follows with chance 1 in 10. The
            // number of Next() calls depends on these branches, so changing them changes all later
            // text for a seed.
            if (i + 1 == n || Range(0, 11) == 0) {
                out += '.';
                capital = true;
            } else if (Range(0, 9) == 0) {
                out += ',';
            }
        }
        return out;
    }
};

// ---- the sections -----------------------------------------------------------------------

bool ReadTarget(Reader& r, const Json& obj, const std::string& path, bool allowArea, TargetDesc* t) {
    // Exactly one of page, url or go must be present; none, or two of them, is an error.
    auto has = [&](const char* k) { return obj.contains(k); };
    int kinds = int(has("page")) + int(has("url")) + int(has("go"));
    if (kinds != 1) return r.Fail(path, "expected exactly one of \"page\", \"url\" or \"go\"");
    if (has("url")) {
        t->kind = TargetDesc::Kind::Web;
        if (!r.Str(obj, path, "url", &t->url, true)) return false;
        // An empty address passes the string check, so it is refused here with its own message.
        if (t->url.empty()) return r.Fail(Reader::Join(path, "url"), "expected a web address");
        return true;
    }
    if (has("go")) {
        std::string go;
        if (!r.Str(obj, path, "go", &go, true)) return false;
        if (go == "first") t->kind = TargetDesc::Kind::First;
        else if (go == "last") t->kind = TargetDesc::Kind::Last;
        else if (go == "previous") t->kind = TargetDesc::Kind::Previous;
        else if (go == "next") t->kind = TargetDesc::Kind::Next;
        else return r.Fail(Reader::Join(path, "go"), "expected \"first\", \"last\", \"previous\" or \"next\"");
        return true;
    }
    int32_t page = 0;
    // Page numbers are 1-based in the description and checked against pageCount, which is 0 until
    // all pages are read, so targets can only be read after that; page 3 is stored as 2.
    if (!r.Int(obj, path, "page", 1, r.pageCount, &page, true)) return false;
    t->page = page - 1;
    t->kind = TargetDesc::Kind::Page;
    // Either coordinate makes the target a position; an absent one keeps the value TargetDesc
    // already holds.
    if (has("x") || has("y")) {
        t->kind = TargetDesc::Kind::Position;
        if (!r.Int(obj, path, "x", 0, kMaxCoord, &t->x, false)) return false;
        if (!r.Int(obj, path, "y", 0, kMaxCoord, &t->y, false)) return false;
    }
    (void)allowArea;
    return true;
}

bool ReadText(Reader& r, const Json& obj, const std::string& path, TextDesc* t) {
    // type is allowed because the item's own type field sits in the same object.
    if (!r.Known(obj, path, {"type", "font", "size", "colour", "paragraphs", "lineSpacing",
                             "paragraphSpacing", "spaceBefore", "indent", "align", "underline"}))
        return false;
    t->where = r.Where(path);
    std::string font = "regular";
    if (!r.Str(obj, path, "font", &font, false)) return false;
    // The font name is resolved to a file path now, regular when none is given.
    t->font = r.FontPath(font);
    if (!r.Positive(obj, path, "size", 400, &t->size, false)) return false;
    if (!r.Colour(obj, path, "colour", &t->colour)) return false;
    if (!r.Positive(obj, path, "lineSpacing", 10, &t->lineSpacing, false)) return false;
    if (!r.Int(obj, path, "paragraphSpacing", 0, 2000, &t->paragraphSpacing, false)) return false;
    if (!r.Int(obj, path, "spaceBefore", 0, 2000, &t->spaceBefore, false)) return false;
    if (!r.Int(obj, path, "indent", 0, kMaxCoord, &t->indent, false)) return false;
    if (!r.Bool(obj, path, "underline", &t->underline)) return false;
    std::string align = "left";
    if (!r.Str(obj, path, "align", &align, false)) return false;
    // Any other alignment word fails, naming the accepted ones.
    if (align == "left") t->align = TextDesc::Align::Left;
    else if (align == "center") t->align = TextDesc::Align::Center;
    else if (align == "right") t->align = TextDesc::Align::Right;
    else return r.Fail(Reader::Join(path, "align"), "expected \"left\", \"center\" or \"right\"");
    std::string p = Reader::Join(path, "paragraphs");
    auto it = obj.find("paragraphs");
    if (it == obj.end()) return r.Fail(p, "missing");
    // A single string is taken as one paragraph; a list gives one paragraph per entry, and an
    // empty list is accepted.
    if (it->is_string()) {
        t->paragraphs.push_back(it->get<std::string>());
    } else if (it->is_array()) {
        for (size_t i = 0; i < it->size(); ++i) {
            if (!(*it)[i].is_string()) return r.Fail(Reader::Index(p, i), "expected a string");
            t->paragraphs.push_back((*it)[i].get<std::string>());
        }
    } else {
        return r.Fail(p, "expected a list of strings");
    }
    return true;
}

bool ReadShape(Reader& r, const Json& obj, const std::string& path, ShapeDesc* s) {
    if (!r.Known(obj, path, {"rect", "line", "polygon", "width", "colour"})) return false;
    s->where = r.Where(path);
    int kinds = int(obj.contains("rect")) + int(obj.contains("line")) + int(obj.contains("polygon"));
    // Exactly one geometry key; rect and line both read four numbers, a rect as x, y, width,
    // height and a line as two end points.
    if (kinds != 1) return r.Fail(path, "expected exactly one of \"rect\", \"line\" or \"polygon\"");
    if (obj.contains("rect")) {
        s->kind = ShapeDesc::Kind::Rect;
        if (!r.Ints(obj, path, "rect", 4, &s->points)) return false;
        // A rect with zero or negative width or height is refused; below, a line may not collapse
        // to a single point.
        if (s->points[2] <= 0 || s->points[3] <= 0)
            return r.Fail(Reader::Join(path, "rect"), "expected a positive width and height");
    } else if (obj.contains("line")) {
        s->kind = ShapeDesc::Kind::Line;
        if (!r.Ints(obj, path, "line", 4, &s->points)) return false;
        if (s->points[0] == s->points[2] && s->points[1] == s->points[3])
            return r.Fail(Reader::Join(path, "line"), "expected two different end points");
    } else {
        s->kind = ShapeDesc::Kind::Polygon;
        if (!r.Ints(obj, path, "polygon", 0, &s->points)) return false;
    }
    if (!r.Int(obj, path, "width", 1, 1000, &s->width, false)) return false;
    // width and colour stay at ShapeDesc's defaults when absent.
    return r.Colour(obj, path, "colour", &s->colour);
}

bool ReadImage(Reader& r, const Json& obj, const std::string& path, ImageDesc* im) {
    if (!r.Known(obj, path, {"type", "file", "box", "resolution", "mode"})) return false;
    im->where = r.Where(path);
    std::string file;
    if (!r.Str(obj, path, "file", &file, true)) return false;
    im->file = r.Path(file);
    std::vector<int32_t> box;
    // box is optional; without it the image keeps ImageDesc's position and size. Unlike a block,
    // an image box may have zero width as well as zero height.
    if (obj.contains("box")) {
        if (!r.Ints(obj, path, "box", 4, &box)) return false;
        if (box[2] < 0 || box[3] < 0) return r.Fail(Reader::Join(path, "box"), "expected a width and height of 0 or more");
        im->x = box[0], im->y = box[1], im->w = box[2], im->h = box[3];
    }
    // res starts at 0, so an absent resolution is stored as 0.
    int32_t res = 0;
    if (!r.Int(obj, path, "resolution", 1, 10000, &res, false)) return false;
    im->resolution = static_cast<uint16_t>(res);
    std::string mode = "stretch";
    if (!r.Str(obj, path, "mode", &mode, false)) return false;
    // The mode is stored as flag values: stretch 0, tileScreen 2, tile 4.
    if (mode == "stretch") im->flags = 0;
    else if (mode == "tile") im->flags = 4;
    else if (mode == "tileScreen") im->flags = 2;
    else return r.Fail(Reader::Join(path, "mode"), "expected \"stretch\", \"tile\" or \"tileScreen\"");
    return true;
}

bool ReadBlock(Reader& r, const Json& obj, const std::string& path, BlockDesc* b) {
    if (!r.Known(obj, path, {"box", "background", "items"})) return false;
    b->where = r.Where(path);
    std::vector<int32_t> box;
    if (!r.Ints(obj, path, "box", 4, &box)) return false;
    // Width must be positive but height may be 0; x + width may equal the page width, so x 100
    // with width 512 fits a 612-wide page.
    if (box[0] < 0 || box[1] < 0 || box[2] <= 0 || box[3] < 0)
        return r.Fail(Reader::Join(path, "box"), "expected x, y >= 0, a positive width and a height >= 0");
    // Relies on r.pageWidth and r.pageHeight, which ReadPage sets for the current page before
    // reading its blocks.
    if (box[0] + box[2] > r.pageWidth || box[1] + box[3] > r.pageHeight)
        return r.Fail(Reader::Join(path, "box"), "the block does not fit on the page");
    b->x = box[0], b->y = box[1], b->w = box[2], b->h = box[3];
    if (!r.Colour(obj, path, "background", &b->background, &b->hasBackground)) return false;
    std::string p = Reader::Join(path, "items");
    auto it = obj.find("items");
    if (it == obj.end()) return r.Fail(p, "missing");
    if (!it->is_array()) return r.Fail(p, "expected a list of items");
    for (size_t i = 0; i < it->size(); ++i) {
        const Json& item = (*it)[i];
        std::string ip = Reader::Index(p, i);
        // The item must be an object before its type is read; each kind then checks its own
        // allowed fields.
        if (!item.is_object()) return r.Fail(ip, "expected an object");
        std::string type;
        if (!r.Str(item, ip, "type", &type, true)) return false;
        ItemDesc d;
        if (type == "text") {
            d.kind = ItemDesc::Kind::Text;
            if (!ReadText(r, item, ip, &d.text)) return false;
        } else if (type == "shapes") {
            d.kind = ItemDesc::Kind::Shapes;
            if (!r.Known(item, ip, {"type", "shapes"})) return false;
            std::string sp = Reader::Join(ip, "shapes");
            auto sh = item.find("shapes");
            if (sh == item.end()) return r.Fail(sp, "missing");
            // A shapes item needs at least one shape.
            if (!sh->is_array() || sh->empty()) return r.Fail(sp, "expected a list of shapes");
            for (size_t k = 0; k < sh->size(); ++k) {
                ShapeDesc s;
                if (!ReadShape(r, (*sh)[k], Reader::Index(sp, k), &s)) return false;
                d.shapes.push_back(std::move(s));
            }
        } else if (type == "image") {
            d.kind = ItemDesc::Kind::Image;
            if (!ReadImage(r, item, ip, &d.image)) return false;
        } else if (type == "marker") {
            d.kind = ItemDesc::Kind::Marker;
            // A marker carries nothing but its type.
            if (!r.Known(item, ip, {"type"})) return false;
        } else {
            return r.Fail(Reader::Join(ip, "type"), "expected \"text\", \"shapes\", \"image\" or \"marker\"");
        }
        b->items.push_back(std::move(d));
    }
    return true;
}

bool ReadPage(Reader& r, const Json& obj, const std::string& path, const Json* defaults, PageDesc* pg) {
    if (!r.Known(obj, path, {"width", "height", "colours", "blocks", "links"})) return false;
    pg->where = r.Where(path);
    pg->width = pg->height = 0;
    if (defaults) {  // checked when read
        r.Int(*defaults, "pageSize", "width", 1, kMaxCoord, &pg->width, false);
        r.Int(*defaults, "pageSize", "height", 1, kMaxCoord, &pg->height, false);
    }
    // A field is required only when no pageSize default filled it, with pg->width still 0; a
    // page's own value overrides the default.
    if (!r.Int(obj, path, "width", 1, kMaxCoord, &pg->width, pg->width == 0)) return false;
    if (!r.Int(obj, path, "height", 1, kMaxCoord, &pg->height, pg->height == 0)) return false;
    // Recorded for ReadBlock, which checks that each block fits on this page.
    r.pageWidth = pg->width;
    r.pageHeight = pg->height;
    if (auto c = obj.find("colours"); c != obj.end()) {
        std::string cp = Reader::Join(path, "colours");
        if (!c->is_array()) return r.Fail(cp, "expected a list of colours");
        for (size_t i = 0; i < c->size(); ++i) {
            Rgb rgb;
            if (!(*c)[i].is_string()) return r.Fail(Reader::Index(cp, i), "expected a colour");
            if (!r.ParseColour((*c)[i].get<std::string>(), Reader::Index(cp, i), &rgb)) return false;
            pg->colours.push_back(rgb);
        }
        // The whole list is parsed before its length is checked, so a bad colour early in a long
        // list is reported first.
        if (pg->colours.size() > 255) return r.Fail(cp, "expected at most 255 colours");
    }
    std::string bp = Reader::Join(path, "blocks");
    // blocks may be absent, giving an empty page; links are not read here but by ReadLinks once
    // every page exists.
    if (auto b = obj.find("blocks"); b != obj.end()) {
        if (!b->is_array()) return r.Fail(bp, "expected a list of blocks");
        for (size_t i = 0; i < b->size(); ++i) {
            BlockDesc block;
            if (!ReadBlock(r, (*b)[i], Reader::Index(bp, i), &block)) return false;
            pg->blocks.push_back(std::move(block));
        }
    }
    return true;
}

// Links refer to pages by number, so they are read once every page is known.
bool ReadLinks(Reader& r, const Json& obj, const std::string& path, PageDesc* pg) {
    auto l = obj.find("links");
    if (l == obj.end()) return true;
    std::string lp = Reader::Join(path, "links");
    if (!l->is_array()) return r.Fail(lp, "expected a list of links");
    for (size_t i = 0; i < l->size(); ++i) {
        std::string p = Reader::Index(lp, i);
        const Json& o = (*l)[i];
        if (!r.Known(o, p, {"box", "page", "x", "y", "url", "go"})) return false;
        LinkDesc link;
        link.where = r.Where(p);
        std::vector<int32_t> box;
        if (!r.Ints(o, p, "box", 4, &box)) return false;
        // Links must lie wholly on their page: on a page 612 wide, a box at x 600 with width 20
        // fails because 620 > 612.
        if (box[0] < 0 || box[1] < 0 || box[2] <= 0 || box[3] <= 0 || box[0] + box[2] > pg->width ||
            box[1] + box[3] > pg->height)
            return r.Fail(Reader::Join(p, "box"), "expected a box with a positive size on the page");
        link.x = box[0], link.y = box[1], link.w = box[2], link.h = box[3];
        if (!ReadTarget(r, o, p, true, &link.target)) return false;
        pg->links.push_back(std::move(link));
    }
    return true;
}

bool ReadBookmarks(Reader& r, const Json& list, const std::string& path, int depth,
                   std::vector<BookmarkDesc>* out) {
    if (!list.is_array()) return r.Fail(path, "expected a list of bookmarks");
    // The tree is stored with 16-bit links; a depth bound also keeps this
    // recursion small for a hostile description.
    if (depth > 32) return r.Fail(path, "bookmarks nested deeper than 32 levels");
    for (size_t i = 0; i < list.size(); ++i) {
        std::string p = Reader::Index(path, i);
        const Json& o = list[i];
        if (!r.Known(o, p, {"name", "page", "x", "y", "url", "go", "children"})) return false;
        BookmarkDesc b;
        b.where = r.Where(p);
        // Every bookmark needs a name and exactly one target, even one that only groups children.
        if (!r.Str(o, p, "name", &b.name, true)) return false;
        if (!ReadTarget(r, o, p, false, &b.target)) return false;
        // children sits next to the target fields and is read recursively one level deeper.
        if (auto c = o.find("children"); c != o.end())
            if (!ReadBookmarks(r, *c, Reader::Join(p, "children"), depth + 1, &b.children)) return false;
        out->push_back(std::move(b));
    }
    return true;
}

bool ReadComments(Reader& r, const Json& list, const std::string& path, bool highlight,
                  const Description& d, std::vector<CommentDesc>* out) {
    // Notes and highlights both append to the same list, notes first because ParseDescription
    // reads them first; highlight marks which kind each entry is.
    if (!list.is_array()) return r.Fail(path, "expected a list");
    for (size_t i = 0; i < list.size(); ++i) {
        std::string p = Reader::Index(path, i);
        const Json& o = list[i];
        if (!r.Known(o, p, {"page", "block", "match", "x", "y", "title", "text", "colour", "created"}))
            return false;
        CommentDesc c;
        c.where = r.Where(p);
        c.highlight = highlight;
        int32_t page = 0;
        if (!r.Int(o, p, "page", 1, r.pageCount, &page, true)) return false;
        c.anchor.page = page - 1;
        // match is required only for highlights.
        if (!r.Str(o, p, "match", &c.anchor.match, highlight)) return false;
        // A match that is empty or only spaces is refused, since find_first_not_of finds nothing
        // in it.
        if (o.contains("match") && c.anchor.match.find_first_not_of(" ") == std::string::npos)
            return r.Fail(Reader::Join(p, "match"), "expected some text to find");
        // With a match, the comment is anchored to text in a block (block optional, bounded by the
        // page's block count); without one, to a point whose x and y are both required and may
        // reach the page's width and height inclusive.
        if (!c.anchor.match.empty()) {
            // d.pages is complete here, since ParseDescription reads comments only after all
            // pages.
            int32_t blocks = static_cast<int32_t>(d.pages[size_t(c.anchor.page)].blocks.size());
            if (blocks == 0) return r.Fail(Reader::Join(p, "page"), "the page has no blocks");
            if (!r.Int(o, p, "block", 0, blocks - 1, &c.anchor.block, false)) return false;
        } else {
            if (!r.Int(o, p, "x", 0, d.pages[size_t(c.anchor.page)].width, &c.anchor.x, true)) return false;
            if (!r.Int(o, p, "y", 0, d.pages[size_t(c.anchor.page)].height, &c.anchor.y, true)) return false;
        }
        if (!r.Str(o, p, "title", &c.title, false)) return false;
        // text is required for notes and optional for highlights.
        if (!r.Str(o, p, "text", &c.text, !highlight)) return false;
        if (!r.Colour(o, p, "colour", &c.colour)) return false;
        int32_t created = 0;
        // Bounded to 0x7FFFFFFF so it fits the signed value Int writes, then stored as unsigned.
        if (!r.Int(o, p, "created", 0, 0x7FFFFFFF, &created, false)) return false;
        c.created = static_cast<uint32_t>(created);
        out->push_back(std::move(c));
    }
    return true;
}

// {"generate": {...}} in the page list: pages of prose from a fixed seed.
bool ReadGenerated(Reader& r, const Json& obj, const std::string& path, const Json* defaults,
                   std::vector<PageDesc>* pages) {
    std::string gp = Reader::Join(path, "generate");
    // Only called when the object contains generate, so this lookup finds it.
    const Json& g = obj["generate"];
    // The page object may hold nothing but generate.
    if (!r.Known(obj, path, {"generate"})) return false;
    if (!r.Known(g, gp, {"pages", "seed", "width", "height", "margin", "font", "headingFont", "size",
                         "headingSize", "colour", "headingColour", "paragraphs", "words"}))
        return false;
    int32_t count = 0, seed = 1, margin = 72, width = 0, height = 0, paragraphs = 5;
    if (!r.Int(g, gp, "pages", 1, 5000, &count, true)) return false;
    if (!r.Int(g, gp, "seed", 0, 0x7FFFFFFF, &seed, false)) return false;
    // Size defaults come from pageSize as for a written page; the results are ignored because
    // pageSize was checked when read.
    if (defaults) {
        r.Int(*defaults, "pageSize", "width", 1, kMaxCoord, &width, false);
        r.Int(*defaults, "pageSize", "height", 1, kMaxCoord, &height, false);
    }
    if (!r.Int(g, gp, "width", 1, kMaxCoord, &width, width == 0)) return false;
    if (!r.Int(g, gp, "height", 1, kMaxCoord, &height, height == 0)) return false;
    if (!r.Int(g, gp, "margin", 0, kMaxCoord, &margin, false)) return false;
    // A 612-wide page with margin 72 leaves a block 468 wide; a margin of half the width or height
    // or more leaves nothing.
    if (2 * margin >= width || 2 * margin >= height) return r.Fail(Reader::Join(gp, "margin"), "leaves no room on the page");
    if (!r.Int(g, gp, "paragraphs", 1, 50, &paragraphs, false)) return false;
    std::vector<int32_t> words{30, 80};
    if (g.contains("words")) {
        if (!r.Ints(g, gp, "words", 2, &words)) return false;
        // words is the inclusive range of words per paragraph, 30 to 80 when absent.
        if (words[0] < 1 || words[1] < words[0] || words[1] > 1000)
            return r.Fail(Reader::Join(gp, "words"), "expected a range [min, max] with 1 <= min <= max <= 1000");
    }
    TextDesc body, heading;
    std::string font = "regular", headingFont = "bold";
    if (!r.Str(g, gp, "font", &font, false) || !r.Str(g, gp, "headingFont", &headingFont, false)) return false;
    body.font = r.FontPath(font);
    heading.font = r.FontPath(headingFont);
    // Defaults set before the optional fields are read: body 10, heading 14.
    body.size = 10;
    heading.size = 14;
    if (!r.Positive(g, gp, "size", 400, &body.size, false)) return false;
    if (!r.Positive(g, gp, "headingSize", 400, &heading.size, false)) return false;
    if (!r.Colour(g, gp, "colour", &body.colour)) return false;
    if (!r.Colour(g, gp, "headingColour", &heading.colour)) return false;
    body.where = heading.where = r.Where(gp);
    // Half a line of the body size between paragraphs and below the heading.
    body.paragraphSpacing = static_cast<int32_t>(body.size * r.resolution / 144);
    // One generator for the whole entry, so each page continues the sequence instead of repeating
    // the first page's text.
    Prose prose(static_cast<uint64_t>(seed));
    for (int32_t n = 0; n < count; ++n) {
        PageDesc pg;
        pg.where = r.Where(gp);
        pg.width = width;
        pg.height = height;
        BlockDesc block;
        block.where = pg.where;
        block.x = margin;
        block.y = margin;
        // Generated blocks do not pass through ReadBlock; the margin check above keeps them inside
        // the page, and h is 0 as a written block may also have.
        block.w = width - 2 * margin;
        block.h = 0;
        ItemDesc h;
        h.kind = ItemDesc::Kind::Text;
        h.text = heading;
        // Sections are numbered by the page's position in the whole list, so after two written
        // pages the first generated page is headed Section 3.
        h.text.paragraphs.push_back("Section " + std::to_string(pages->size() + 1));
        block.items.push_back(std::move(h));
        ItemDesc t;
        t.kind = ItemDesc::Kind::Text;
        t.text = body;
        // The body item starts with the same gap below the heading as between its paragraphs.
        t.text.spaceBefore = body.paragraphSpacing;
        for (int32_t k = 0; k < paragraphs; ++k)
            t.text.paragraphs.push_back(prose.Paragraph(uint32_t(words[0]), uint32_t(words[1])));
        block.items.push_back(std::move(t));
        pg.blocks.push_back(std::move(block));
        pages->push_back(std::move(pg));
    }
    return true;
}

}  // namespace

bool ParseDescription(const std::string& text, const std::string& file, Description* out,
                      std::string* error) {
    *out = Description{};
    // *out was reset to an empty Description just before, so nothing from an earlier call survives
    // a failure.
    out->file = file;
    Json root;
    try {
        root = Json::parse(text);
    } catch (const Json::parse_error& e) {
        size_t upto = std::min(text.size(), e.byte ? e.byte - 1 : 0);
        int line = 1;
        for (size_t i = 0; i < upto; ++i) line += text[i] == '\n';
        std::string what = e.what();
        size_t cut = what.find("syntax error");
        *error = file + ":" + std::to_string(line) + ": " +
                 (cut == std::string::npos ? std::string("not valid JSON") : what.substr(cut));
        return false;
    } catch (const std::exception& e) {
        *error = file + ":1: not valid JSON";
        return false;
    }
    size_t slash = file.find_last_of('/');
    // Relative file and font names are resolved against the description's folder, kept with its
    // trailing slash.
    Reader r(file, LineScanner(text).Scan(), slash == std::string::npos ? "" : file.substr(0, slash + 1));
    // Anything from the library past parsing (a type surprise we did not
    // check) becomes a message too, never an escape.
    try {
        // fail copies the reader's first message into *error; r.Fail(...), fail() records a
        // message and returns it in one expression.
        auto fail = [&] {
            *error = r.error();
            return false;
        };
        if (!r.Known(root, "", {"name", "resolution", "colours", "pageSize", "pages", "bookmarks",
                                "personalBookmarks", "notes", "highlights"}))
            return fail();
        out->name = "Untitled";
        if (!r.Str(root, "", "name", &out->name, false)) return fail();
        // 1 to 31 bytes, the size the container's name field holds.
        if (out->name.empty() || out->name.size() > 31)
            return r.Fail("name", "expected 1 to 31 bytes"), fail();
        int32_t res = 96;
        if (!r.Int(root, "", "resolution", 16, 2400, &res, false)) return fail();
        out->resolution = static_cast<uint16_t>(res);
        // Kept in the reader too, for ReadGenerated's paragraph spacing.
        r.resolution = res;
        // Colour names are read before any page, since every colour field after them may use them.
        if (auto c = root.find("colours"); c != root.end()) {
            if (!c->is_object()) return r.Fail("colours", "expected an object of names and \"#RRGGBB\""), fail();
            for (auto it = c->begin(); it != c->end(); ++it) {
                Rgb rgb;
                std::string p = "colours." + it.key();
                if (!it->is_string()) return r.Fail(p, "expected \"#RRGGBB\""), fail();
                if (!r.ParseColour(it->get<std::string>(), p, &rgb)) return fail();
                r.colours[it.key()] = rgb;
            }
        }
        const Json* defaults = nullptr;
        if (auto ps = root.find("pageSize"); ps != root.end()) {
            if (!r.Known(*ps, "pageSize", {"width", "height"})) return fail();
            int32_t w = 0, h = 0;
            if (!r.Int(*ps, "pageSize", "width", 1, kMaxCoord, &w, true) ||
                !r.Int(*ps, "pageSize", "height", 1, kMaxCoord, &h, true))
                return fail();
            // Both values are checked as required here, so page readers can use them without
            // checking again.
            defaults = &*ps;
        }
        auto pages = root.find("pages");
        if (pages == root.end()) return r.Fail("pages", "missing"), fail();
        if (!pages->is_array() || pages->empty()) return r.Fail("pages", "expected a list of at least one page"), fail();
        // Written pages' link lists are remembered by page index, JSON object and path, to be read
        // once the page count is known; the pointers stay valid because root lives until the end.
        struct LinkSource { size_t page; const Json* json; std::string path; };
        std::vector<LinkSource> linkSources;
        for (size_t i = 0; i < pages->size(); ++i) {
            const Json& pj = (*pages)[i];
            std::string p = Reader::Index("pages", i);
            // A generate entry may add many pages, none of them with links.
            if (pj.is_object() && pj.contains("generate")) {
                if (!ReadGenerated(r, pj, p, defaults, &out->pages)) return fail();
                continue;
            }
            PageDesc pg;
            if (!ReadPage(r, pj, p, defaults, &pg)) return fail();
            linkSources.push_back({out->pages.size(), &pj, p});
            out->pages.push_back(std::move(pg));
        }
        // The page limit is checked after all entries, since each generate entry alone can add up
        // to 5000.
        if (out->pages.size() > 32000) return r.Fail("pages", "more than 32000 pages"), fail();
        // Only from here on can page numbers in links, bookmarks and comments be checked.
        r.pageCount = static_cast<int32_t>(out->pages.size());
        // Links after all pages, since they may point forward.
        for (const LinkSource& src : linkSources)
            if (!ReadLinks(r, *src.json, src.path, &out->pages[src.page])) return fail();
        if (auto b = root.find("bookmarks"); b != root.end())
            if (!ReadBookmarks(r, *b, "bookmarks", 0, &out->bookmarks)) return fail();
        if (auto b = root.find("personalBookmarks"); b != root.end())
            if (!ReadBookmarks(r, *b, "personalBookmarks", 0, &out->personalBookmarks)) return fail();
        // Notes and highlights come last because their anchors need every page's blocks and size.
        if (auto n = root.find("notes"); n != root.end())
            if (!ReadComments(r, *n, "notes", false, *out, &out->comments)) return fail();
        if (auto h = root.find("highlights"); h != root.end())
            if (!ReadComments(r, *h, "highlights", true, *out, &out->comments)) return fail();
    } catch (const std::exception& e) {
        *error = file + ": " + e.what();
        return false;
    }
    return true;
}

bool LoadDescription(const std::string& path, Description* out, std::string* error) {
    // Binary mode passes the bytes on unchanged; carriage returns are then skipped as whitespace
    // by both the parser and the line scanner.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = path + ": cannot read the file";
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    // bad() reports a read failure while the stream was copied into text.
    if (in.bad()) {
        *error = path + ": cannot read the file";
        return false;
    }
    return ParseDescription(text.str(), path, out, error);
}

}  // namespace tvl::builder
