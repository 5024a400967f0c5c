// `tvl info FILE [--json]`: what the container and the information record say.
#include <cstdio>
#include <string>

#include "command.h"
#include "container/docfile.h"
#include "loaded.h"
#include "loading/document.h"

namespace tvl::cli {
namespace {

// Loads a whole document and prints what its container header and information record say: name,
// type, creator, record count, version, page, shape and range counts, and the bookmark and comment
// counts, as text or as one JSON object. Text4 shows a four-byte header code as text, with '?' in
// place of each byte outside printable ASCII.
std::string Text4(const uint8_t* b) {
    std::string s;
    for (int i = 0; i < 4; ++i) s += (b[i] >= 0x20 && b[i] < 0x7F) ? char(b[i]) : '?';
    return s;
}

int RunInfo(const std::vector<std::string>& in) {
    Args args;
    std::string error;
    if (!ParseArgs(in, {}, {"json"}, &args, &error)) return UsageError("info", error);
    if (args.positional.size() != 1) return UsageError("info", "expected one FILE");
    const std::string& path = args.positional[0];

    // The whole document is loaded, so that what the viewer refuses (secured,
    // newer, malformed) is refused here too.
    LoadedDocument loaded;
    ErrorCode err = loaded.Open(path);
    if (err != ERR_NONE) return Fail(path, ErrorText(err, path), err);
    const DocFile* file = loaded.file;
    std::string name;
    // The name ends at the first zero byte, or at the end of the field when it holds none.
    for (size_t i = 0; i < sizeof file->header.name && file->header.name[i]; ++i) name += char(file->header.name[i]);
    const uint16_t records = DocFileRecordCount(file);
    const std::string type = Text4(file->header.type), creator = Text4(file->header.creator);
    const DocInfo& info = loaded.doc.info;
    std::string ranges;
    // Each range becomes one JSON object. The list appears only in the JSON output; the text form
    // gives just the count.
    for (uint16_t i = 0; i < info.rangeCount; ++i) {
        const DocRange& r = info.ranges[i];
        ranges += (i ? ", " : "") + std::string("{\"class\": ") + std::to_string(r.kind) +
                  ", \"count\": " + std::to_string(r.count) + ", \"code\": " + std::to_string(r.code) +
                  ", \"first\": " + std::to_string(r.first) + "}";
    }
    // The counts leave out each tree's root entry.
    const uint32_t bookmarks = BookmarkCountWithoutRoot(loaded.doc.docBookmarks);
    const uint32_t personal = BookmarkCountWithoutRoot(loaded.doc.personalBookmarks);
    const uint32_t comments = CommentCountWithoutRoot(loaded.doc.comments);

    char version[16];
    // The high byte is the major number and the low byte the minor one: 0x0103 prints as "1.3".
    std::snprintf(version, sizeof version, "%u.%u", info.version >> 8, info.version & 0xFF);
    if (args.Has("json")) {
        std::printf("{\"file\": %s, \"name\": %s, \"type\": %s, \"creator\": %s, \"recordCount\": %u, "
                    "\"version\": %s, \"pageCount\": %u, \"shapeCount\": %u, \"rangeCount\": %u, "
                    "\"ranges\": [%s], \"bookmarkCount\": %u, \"personalBookmarkCount\": %u, "
                    "\"commentCount\": %u}\n",
                    JsonString(path).c_str(), JsonString(name).c_str(), JsonString(type).c_str(),
                    JsonString(creator).c_str(), records, JsonString(version).c_str(), info.pageCount,
                    info.shapeCount, info.rangeCount, ranges.c_str(), bookmarks, personal, comments);
    } else {
        std::printf("File:     %s\nName:     %s\nType:     %s\nCreator:  %s\nRecords:  %u\nVersion:  %s\n"
                    "Pages:    %u\nShapes:   %u\nRanges:   %u\nBookmarks: %u document, %u personal\n"
                    "Comments: %u\n",
                    path.c_str(), name.c_str(), type.c_str(), creator.c_str(), records, version, info.pageCount,
                    info.shapeCount, info.rangeCount, bookmarks, personal, comments);
    }
    return kExitOk;
}

// Constructed during static initialisation, this adds "info" to Commands() before main runs.
const TvlCommandRegistration registration({
    "info", "info FILE [--json]", "container, version, pages, page sizes, counts",
    "Shows what a document's container and information record say: the\n"
    "container's name, type, creator and record count, the format version,\n"
    "the page count and the shape count.\n\n"
    "Options:\n"
    "  --json       one JSON object on standard output (camelCase keys)\n"
    "  -h, --help   this help\n",
    &RunInfo});

}  // namespace
}  // namespace tvl::cli
