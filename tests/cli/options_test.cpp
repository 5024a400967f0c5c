// Every `tvl` subcommand with each of its options, run as a user would run
// the built tool: the exit status must be the one the command promises, and
// nothing may reach standard error except the tool's own messages. Under the
// sanitizer build this puts every option parser through AddressSanitizer and
// UndefinedBehaviorSanitizer.
//
// A new option is a new row: {name, arguments, exit status}. In the arguments
// {doc} is a three-page document with text, {empty} the same document with
// its page count cleared, {json} a description and {out} a fresh output path.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "builder/description.h"
#include "builder/docmodel.h"
#include "builder/docwriter.h"
#include "common/tempfile.h"
#include "platform/platform.h"

namespace tvl {
namespace {

// Three pages of text and one bookmark, so that page numbers 1 to 3 are valid and 4 or 9 fall past
// the end. The same text is written to disk below as the `{json}` input for `make`.
const char kDescription[] = R"({"name": "Options", "pages": [
  {"width": 400, "height": 300, "blocks": [{"box": [10, 10, 380, 0], "items": [{"type": "text", "paragraphs": "a document with a word"}]}]},
  {"width": 400, "height": 300, "blocks": [{"box": [10, 10, 380, 0], "items": [{"type": "text", "paragraphs": "another page"}]}]},
  {"width": 400, "height": 300, "blocks": [{"box": [10, 10, 380, 0], "items": [{"type": "text", "paragraphs": "the document ends"}]}]}],
  "bookmarks": [{"name": "Start", "page": 1}]})";

// One command-line case: a trace label, the argument string with placeholders not yet filled in,
// and the exit status expected from the tool.
struct Row {
    const char* name;
    const char* args;
    int status;
};

// Across these rows, status 0 means success, 2 means the options were rejected, and 1 means the
// options were accepted but the run failed, such as a page past the end, a missing printer, a port
// that is not a serial port, or no match found. Rows for one subcommand are grouped, and each ends
// with its error cases.
const Row kRows[] = {
    {"overview", "--help", 0},
    {"version", "--version", 0},
    {"no command", "", 2},
    {"unknown command", "nosuch", 2},

    {"info", "info {doc}", 0},
    {"info --json", "info {doc} --json", 0},
    {"info --help", "info --help", 0},
    {"info without a file", "info", 2},
    {"info with an unknown option", "info {doc} --bogus", 2},
    {"info of a document without pages", "info {empty}", 0},

    {"dump --page", "dump {doc} --page 2", 0},
    {"dump --json", "dump {doc} --page 1 --json", 0},
    {"dump --page 0", "dump {doc} --page 0", 2},
    {"dump --page not a number", "dump {doc} --page x", 2},
    {"dump a page past the end", "dump {doc} --page 9", 1},

    {"bookmarks", "bookmarks {doc}", 0},
    {"bookmarks --json", "bookmarks {doc} --json", 0},

    {"links", "links {doc}", 0},
    {"links --page", "links {doc} --page 2", 0},
    {"links --json", "links {doc} --page 1 --json", 0},
    {"links --page 0", "links {doc} --page 0", 2},

    {"render", "render {doc} -o {out}", 0},
    {"render --page", "render {doc} --page 3 -o {out}", 0},
    {"render --dpi", "render {doc} --dpi 50 -o {out}", 0},
    {"render --scale", "render {doc} --scale 0.5 -o {out}", 0},
    {"render --scale=", "render {doc} --scale=1.5 -o {out}", 0},
    {"render --scale not a number", "render {doc} --scale abc -o {out}", 2},
    {"render --scale empty", "render {doc} --scale= -o {out}", 2},
    {"render --dpi and --scale", "render {doc} --dpi 50 --scale 1 -o {out}", 2},
    {"render --bpp 8", "render {doc} --bpp 8 -o {out}", 0},
    {"render --bpp 1", "render {doc} --bpp 1 -o {out}", 0},
    {"render --bpp 7", "render {doc} --bpp 7 -o {out}", 2},
    {"render --rotate", "render {doc} --rotate -o {out}", 0},
    {"render --no-frame", "render {doc} --no-frame -o {out}", 0},
    {"render without -o", "render {doc}", 2},
    {"render a page past the end", "render {doc} --page 9 -o {out}", 1},
    {"render a document without pages", "render {empty} -o {out}", 1},
    {"render --no-annotations", "render {doc} --no-annotations -o {out}", 0},
    {"render --flowed", "render {doc} --page 2 --flowed medium --width 120 -o {out}", 0},
    {"render --flowed --screen-dpi --bpp", "render {doc} --flowed 4 --width 60 --screen-dpi 192 --bpp 1 -o {out}", 0},
    {"render --flowed without --width", "render {doc} --flowed 2 -o {out}", 2},
    {"render --flowed with --dpi", "render {doc} --flowed 2 --width 100 --dpi 96 -o {out}", 2},
    {"render --width without --flowed", "render {doc} --width 100 -o {out}", 2},

    {"print", "print {doc} -o {out}", 0},
    {"print --pages --reverse --mode grey", "print {doc} --pages 1-2,3 --reverse --mode grey -o {out}", 0},
    {"print colour at 150 dpi with margins, no images", "print {doc} --mode colour --dpi 150 --margins 0.5,0.5,0.5,0.5 --no-images -o {out}", 0},
    {"print --mode unknown", "print {doc} --mode sepia -o {out}", 2},
    {"print --device that is not a serial port", "print {doc} --device /dev/null", 1},
    {"print --device that does not exist", "print {doc} --device {out} --baud 9600 --flow none", 1},
    {"print --device with --baud and --flow", "print {doc} --device /dev/null --baud 115200 --flow rtscts", 1},
    {"print --device --flow xonxoff", "print {doc} --device /dev/null --flow xonxoff", 1},
    {"print --baud not a standard speed", "print {doc} --device /dev/null --baud 12345", 2},
    {"print --baud without --device", "print {doc} --baud 9600 -o {out}", 2},
    {"print --flow unknown", "print {doc} --device /dev/null --flow dtr", 2},
    {"print --device empty", "print {doc} --device=", 2},
    {"print -o and --device", "print {doc} -o {out} --device /dev/null", 2},
    {"print --printer and -o", "print {doc} --printer default -o {out}", 2},
    {"print --printer that reads as an option", "print {doc} --printer -x", 2},
    {"print --printer with a space", "print {doc} --printer 'a b'", 2},
    {"print --printer the system lacks", "print {doc} --pages 1 --printer tvl-no-such-queue", 1},
    {"print without an output", "print {doc}", 2},

    {"notes", "notes {doc}", 0},
    {"notes --json", "notes {doc} --json", 0},

    {"make", "make {json} -o {out}", 0},
    {"make --quiet", "make {json} --quiet -o {out}", 0},
    {"make without a description", "make", 2},

    {"text", "text {doc}", 0},
    {"text --page", "text {doc} --page 2", 0},
    {"text --json", "text {doc} --json", 0},
    {"text --page --json", "text {doc} --page 3 --json", 0},
    {"text --page 0", "text {doc} --page 0", 2},
    {"text a page past the end", "text {doc} --page 4", 1},
    {"text of a document without pages", "text {empty}", 1},
    {"text --help", "text --help", 0},
    {"text --flowed", "text {doc} --page 1 --flowed smallest --width 80", 0},
    {"text --flowed --json --screen-dpi", "text {doc} --page 3 --flowed 3 --width 200 --screen-dpi 144 --json", 0},
    {"text --flowed without --page", "text {doc} --flowed 2 --width 200", 2},
    {"text --flowed size unknown", "text {doc} --page 1 --flowed huge --width 200", 2},

    {"find", "find {doc} document", 0},
    {"find --case", "find {doc} Document --case", 1},
    {"find --whole-word", "find {doc} word --whole-word", 0},
    {"find --backward", "find {doc} document --backward", 0},
    {"find --from", "find {doc} page --from 3", 0},
    {"find --json", "find {doc} the --json --backward --from 2", 0},
    {"find nothing", "find {doc} zebra", 1},
    {"find an empty pattern", "find {doc} ''", 2},
    {"find without a pattern", "find {doc}", 2},
    {"find --from 0", "find {doc} a --from 0", 2},
    {"find --from past the end", "find {doc} a --from 9", 1},
    {"find in a document without pages", "find {empty} a", 1},
    {"find --help", "find --help", 0},

    {"export", "export {doc} -o {out}", 0},
    {"export --pages", "export {doc} --pages 2-3 -o {out}", 0},
    {"export --pages past the end", "export {doc} --pages 4 -o {out}", 2},
    {"export --pages backwards", "export {doc} --pages 3-1 -o {out}", 2},
    {"export --no-annotations", "export {doc} --no-annotations -o {out}", 0},
    {"export --png", "export {doc} --png {out}.d", 0},
    {"export --png --dpi --pages --no-annotations", "export {doc} --png {out}.d --dpi 50 --pages 1,3 --no-annotations", 0},
    {"export --dpi without --png", "export {doc} --dpi 50 -o {out}", 2},
    {"export --dpi 0", "export {doc} --png {out}.d --dpi 0", 2},
    {"export without -o or --png", "export {doc}", 2},
    {"export with -o and --png", "export {doc} -o {out} --png {out}.d", 2},
    {"export a document without pages", "export {empty} -o {out}", 1},
    {"export --png of a document without pages", "export {empty} --png {out}.d", 1},
    {"export --help", "export --help", 0},
};

// Fills in a placeholder by replacing every occurrence of `key` with `value`.
std::string Replace(std::string s, const std::string& key, const std::string& value) {
    // Each pass searches again from the start of the string, so this ends only if `value` does not
    // itself contain `key`. The temporary paths used here hold no braces.
    for (size_t k; (k = s.find(key)) != std::string::npos;) s.replace(k, key.size(), value);
    return s;
}

// All rows share one document, one empty document and one description, built once before the loop.
// The output and stderr paths are reused, with the output removed after each row.
TEST(TvlOptions, EveryOptionOfEverySubcommand) {
    builder::Description d;
    builder::Model m;
    std::string error;
    // Goes from the description to the model to the document bytes. Any failure stops the test and
    // prints the builder's message.
    ASSERT_TRUE(builder::ParseDescription(kDescription, "options.json", &d, &error)) << error;
    ASSERT_TRUE(builder::BuildModel(d, &m, &error)) << error;
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(builder::WriteDocument(m, &bytes, &error)) << error;
    // `{doc}` is this file, and the other paths below are named after it, so they share its
    // temporary name.
    const std::string doc = common::WriteTempFile("cli", bytes);
    // The page count lives in the information record, the last record: find
    // it from the directory and clear it.
    std::vector<uint8_t> empty = bytes;
    // A 16-bit big-endian record count at offset 76 is read, and 8-byte directory entries start at
    // 78. With 5 records, the last entry sits at 78 + 8 * 4 = 110.
    const uint16_t records = LoadU16BE(&empty[76]);
    // The first four bytes of the last directory entry give the offset of that record.
    const uint32_t infoAt = LoadU32BE(&empty[78 + 8 * (records - 1)]);
    // Writes zero into the page count inside the information record. Every other byte stays the
    // same as in `doc`, so only the missing pages separate `{empty}` from `{doc}`.
    StoreU16BE(&empty[infoAt + 6 + 2], 0);
    const std::string emptyDoc = common::WriteTempFile("cli", empty);
    const std::string json = doc + ".json";
    // The temporary stream is flushed and closed at the end of this statement, before any row runs
    // `make`.
    std::ofstream(json) << kDescription;
    const std::string out = doc + ".out";
    // Each row's standard error is sent here and read back after the command finishes.
    const std::string errors = doc + ".stderr";

    for (const Row& row : kRows) {
        // The row name appears in every failure report from this iteration.
        SCOPED_TRACE(row.name);
        std::string args = Replace(row.args, "{doc}", doc);
        args = Replace(args, "{empty}", emptyDoc);
        args = Replace(args, "{json}", json);
        args = Replace(args, "{out}", out);
        // The shell runs the line, so quoting in a row reaches the tool the way a user's shell
        // would pass it: `''` becomes one empty argument, and `'a b'` becomes a single argument
        // containing a space. Standard output is thrown away.
        const std::string command = std::string(TVL_TOOL) + " " + args + " > /dev/null 2> " + errors;
        // `std::system` returns a wait status, not an exit code, so it is decoded with the `W*`
        // macros.
        const int raw = std::system(command.c_str());
        // A run ended by a signal has no exit status to compare. This check stops the whole test,
        // not only this row.
        ASSERT_TRUE(WIFEXITED(raw)) << command;
        EXPECT_EQ(WEXITSTATUS(raw), row.status) << command;
        std::stringstream text;
        text << std::ifstream(errors).rdbuf();
        const std::string stderrText = text.str();
        // AddressSanitizer reports include the word "Sanitizer". Any such report fails the row
        // even when the exit status matches.
        EXPECT_EQ(stderrText.find("Sanitizer"), std::string::npos) << stderrText;
        // UndefinedBehaviorSanitizer reports contain "runtime error".
        EXPECT_EQ(stderrText.find("runtime error"), std::string::npos) << stderrText;
        // A failure is one line "tvl: FILE: MESSAGE (error CODE)" and never a memory message for a bad document.
        if (row.status == 1 && std::string(row.args).find("{empty}") != std::string::npos) {
            // The message must carry error code -163 and must not mention memory.
            EXPECT_NE(stderrText.find("(error -163)"), std::string::npos) << stderrText;
            EXPECT_EQ(stderrText.find("Memory"), std::string::npos) << stderrText;
        }
        // Removed after every row, so `{out}` is a fresh path each time. This also keeps the
        // "--device that does not exist" row pointing at a path that is really absent.
        unlink(out.c_str());
    }
    for (const std::string& f : {doc, emptyDoc, json, errors}) unlink(f.c_str());
    // Export rows with `--png` write a directory rather than a file, so `unlink` cannot remove it.
    std::system(("rm -rf '" + out + ".d'").c_str());  // export --png's folder
}

}  // namespace
}  // namespace tvl
