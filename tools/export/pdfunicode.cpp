// Mending the drawn font's character map (see pdfunicode.h).
#include "pdfunicode.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

namespace tvl::exporter {
namespace {

// The number at `at` (after spaces), or -1.
long NumberAt(const std::string& s, size_t at) {
    while (at < s.size() && (s[at] == ' ' || s[at] == '\n' || s[at] == '\r')) ++at;
    if (at >= s.size() || s[at] < '0' || s[at] > '9') return -1;
    // At most nine digits are read: after eight, v is still below 100000000, the ninth takes it
    // past that and the loop stops, so "1234567890" gives 123456789 and the value cannot overflow.
    long v = 0;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9' && v < 100000000) v = v * 10 + (s[at++] - '0');
    return v;
}

// Inflates a zlib stream into out, 16 KiB at a time; true only when the stream's end was reached.
bool Inflate(const char* data, size_t size, std::string* out) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    z.avail_in = uInt(size);
    char buf[16384];
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_NO_FLUSH);
        out->append(buf, sizeof buf - z.avail_out);
        // A stream whose output passes 4 MiB (1 << 22 bytes) before its end stops here and gives
        // false.
        if (out->size() > (1u << 22)) break;
    }
    inflateEnd(&z);
    return rc == Z_STREAM_END;
}

// True when every destination of the map's bfchar entries is <fffd> (and it
// has entries and no ranges).
bool AllReplacement(const std::string& cmap) {
    // A range could map glyphs to real text, so a map holding any bfrange is left as it is.
    if (cmap.find("beginbfrange") != std::string::npos) return false;
    size_t at = 0, entries = 0;
    while ((at = cmap.find("beginbfchar", at)) != std::string::npos) {
        const size_t end = cmap.find("endbfchar", at);
        if (end == std::string::npos) return false;
        bool source = true;
        // Within a block the bracketed tokens alternate source, destination; only every second one
        // is checked, so "<01> <fffd> <02> <fffd>" counts two entries.
        for (size_t p = cmap.find('<', at); p < end; p = cmap.find('<', p + 1)) {
            if (!source) {
                if (cmap.compare(p, 6, "<fffd>") != 0) return false;
                ++entries;
            }
            source = !source;
        }
        at = end;
    }
    // A map without bfchar entries gives false, so it is never rewritten.
    return entries > 0;
}

}  // namespace

// The whole file is read into memory; only a failed read or write gives false, and any structure
// it cannot follow gives true with the file unchanged.
bool BlankUnmappedGlyphs(const std::string& path, std::string* error) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        *error = "could not read the file";
        return false;
    }
    std::string pdf;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) pdf.append(buf, n);
    std::fclose(f);

    // cairo's single cross-reference table and its trailer.
    const size_t sx = pdf.rfind("startxref");
    if (sx == std::string::npos) return true;
    const long xrefAt = NumberAt(pdf, sx + 9);
    if (xrefAt < 0 || size_t(xrefAt) >= pdf.size() || pdf.compare(size_t(xrefAt), 4, "xref") != 0) return true;
    size_t at = size_t(xrefAt) + 4;
    const long first = NumberAt(pdf, at);
    at = pdf.find(' ', at + 1);
    // Only one subsection starting at object 0 is accepted; its count follows the space.
    if (first != 0 || at == std::string::npos) return true;
    const long count = NumberAt(pdf, at);
    at = pdf.find('\n', at);
    // Each cross-reference entry is exactly 20 bytes, so entry i starts at at + 1 + i * 20, and
    // the whole table must fit in the file.
    if (count <= 0 || at == std::string::npos || at + 1 + size_t(count) * 20 > pdf.size()) return true;
    std::vector<long> offsets(size_t(count), -1);
    for (long i = 0; i < count; ++i) offsets[size_t(i)] = NumberAt(pdf, at + 1 + size_t(i) * 20);
    // The trailer dictionary's entries are kept for the update's own trailer.
    const size_t trailer = pdf.find("<<", at + 1 + size_t(count) * 20);
    const size_t trailerEnd = trailer == std::string::npos ? trailer : pdf.find(">>", trailer);
    if (trailerEnd == std::string::npos || trailerEnd > sx) return true;

    // Objects by number; -1 when not there.
    auto body = [&](long num) -> size_t {
        // Object 0 and numbers past the table are absent; the offset must start with "num 0 obj",
        // and the result is the position just after that header.
        if (num <= 0 || num >= count || offsets[size_t(num)] < 0) return std::string::npos;
        const std::string head = std::to_string(num) + " 0 obj";
        const size_t o = size_t(offsets[size_t(num)]);
        return pdf.compare(o, head.size(), head) == 0 ? o + head.size() : std::string::npos;
    };

    // A set, so a map shared by several fonts is rewritten once, in ascending order.
    std::set<long> maps;
    for (size_t p = pdf.find("/ToUnicode "); p != std::string::npos; p = pdf.find("/ToUnicode ", p + 1)) {
        const long num = NumberAt(pdf, p + 11);
        if (num > 0) maps.insert(num);
    }
    std::string update;
    std::vector<std::pair<long, size_t>> written;  // object, offset
    for (long num : maps) {
        const size_t o = body(num);
        if (o == std::string::npos) continue;
        const size_t streamAt = pdf.find("stream", o);
        const size_t lengthAt = pdf.find("/Length", o);
        // /Length must come before the first "stream" after the header, inside this object's
        // dictionary.
        if (streamAt == std::string::npos || lengthAt == std::string::npos || lengthAt > streamAt) continue;
        long length = NumberAt(pdf, lengthAt + 7);
        size_t after = pdf.find_first_not_of("0123456789", pdf.find_first_of("0123456789", lengthAt + 7));
        // An indirect length "N 0 R" is read from object N's body.
        if (after != std::string::npos && pdf.compare(after, 4, " 0 R") == 0) {
            const size_t lo = body(length);
            length = lo == std::string::npos ? -1 : NumberAt(pdf, lo);
        }
        size_t data = streamAt + 6;
        // The data starts after the end of line following "stream": CR LF, LF or CR.
        if (data < pdf.size() && pdf[data] == '\r') ++data;
        if (data < pdf.size() && pdf[data] == '\n') ++data;
        if (length <= 0 || data + size_t(length) > pdf.size()) continue;
        std::string cmap;
        const bool flate = pdf.find("/FlateDecode", o) < streamAt;
        if (flate) {
            if (!Inflate(pdf.data() + data, size_t(length), &cmap)) continue;
        } else {
            cmap.assign(pdf, data, size_t(length));
        }
        if (!AllReplacement(cmap)) continue;
        // Each destination becomes a space; the new stream is written uncompressed, so its
        // dictionary needs only /Length.
        for (size_t p = cmap.find("<fffd>"); p != std::string::npos; p = cmap.find("<fffd>", p + 6))
            cmap.replace(p, 6, "<0020>");
        // The object's offset is where it will sit once appended: the file's size plus the update
        // so far.
        written.emplace_back(num, pdf.size() + update.size());
        update += std::to_string(num) + " 0 obj\n<< /Length " + std::to_string(cmap.size()) + " >>\nstream\n" + cmap +
                  "\nendstream\nendobj\n";
    }
    if (written.empty()) return true;
    const size_t xref = pdf.size() + update.size();
    update += "xref\n";
    char line[32];
    for (const auto& [num, offset] : written) {
        // One subsection per object, "num 1" and a 20-byte entry: ten-digit offset, generation 0,
        // in use.
        std::snprintf(line, sizeof line, "%ld 1\n%010zu 00000 n \n", num, offset);
        update += line;
    }
    // /Prev chains to cairo's table and the old trailer's entries are copied, so readers still
    // find everything not rewritten.
    update += "trailer\n<< /Prev " + std::to_string(xrefAt) + " " + pdf.substr(trailer + 2, trailerEnd + 2 - trailer - 2) +
              "\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    // Appending leaves cairo's bytes as they were; a reader follows the last startxref to the new
    // section first.
    f = std::fopen(path.c_str(), "ab");
    const bool ok = f && std::fwrite(update.data(), 1, update.size(), f) == update.size();
    // A failed close is reported too, since buffered bytes may only be written then.
    if (f && std::fclose(f) != 0) {
        *error = "could not write the file";
        return false;
    }
    if (!ok) *error = "could not write the file";
    return ok;
}

}  // namespace tvl::exporter
