// `tvl make DESCRIPTION.json -o OUT.tvl`: description -> layout -> records -> file.
#include <cstdio>

#include "builder/containerwriter.h"
#include "builder/description.h"
#include "builder/docmodel.h"
#include "builder/docwriter.h"
#include "command.h"

namespace tvl::cli {
namespace {

constexpr int kBadDescription = -100;  // content that does not follow its format
// The code ErrorText turns into the "Could not write" message.
constexpr int kWriteFailed = -409;

int RunMake(const std::vector<std::string>& in) {
    Args args;
    std::string error;
    // "o" and "output" are separate names to ParseArgs, so both may be given. In that case -o wins
    // below.
    if (!ParseArgs(in, {"o", "output"}, {"quiet"}, &args, &error)) return UsageError("make", error);
    if (args.positional.size() != 1) return UsageError("make", "expected one DESCRIPTION.json");
    std::string out = args.Has("o") ? args.Value("o") : args.Value("output");
    if (out.empty()) return UsageError("make", "missing -o OUT.tvl");
    const std::string& path = args.positional[0];

    builder::Description description;
    // Each stage (description, model, bytes, file) stops at its first failure with exit status 1.
    // Description and model errors are printed without a file prefix, because their messages carry
    // their own location.
    if (!builder::LoadDescription(path, &description, &error)) {
        // The message already starts with "FILE:LINE: FIELD".
        std::fprintf(stderr, "tvl: %s (error %d)\n", error.c_str(), kBadDescription);
        return kExitFailure;
    }
    builder::Model model;
    if (!builder::BuildModel(description, &model, &error)) {
        std::fprintf(stderr, "tvl: %s (error %d)\n", error.c_str(), kBadDescription);
        return kExitFailure;
    }
    std::vector<uint8_t> bytes;
    builder::WriteReport report;
    // A failure to encode is reported against the description. A failure to store the bytes is
    // reported against OUT with the -409 write message.
    if (!builder::WriteDocument(model, &bytes, &error, &report)) return Fail(path, error, kBadDescription);
    if (!builder::WriteFileBytes(out, bytes, &error)) return Fail(out, ErrorText(kWriteFailed, out), kWriteFailed);
    // Content left out does not fail the command. The names are joined as "a, b" in a single note,
    // unless --quiet is given.
    if (!report.omitted.empty() && !args.Has("quiet")) {
        std::string what;
        for (size_t i = 0; i < report.omitted.size(); ++i) what += (i ? ", " : "") + report.omitted[i];
        std::fprintf(stderr, "tvl: %s: note: not written yet by this version: %s\n", out.c_str(), what.c_str());
    }
    return kExitOk;
}

// These are the strings main prints: the name matched against the first argument, the synopsis and
// summary in the overview, and the help text for --help.
const TvlCommandRegistration registration({
    "make", "make DESCRIPTION.json -o OUT.tvl", "build a document from a description",
    "Builds a .tvl document from a JSON description (see docs/description-format.md):\n"
    "pages, blocks of text laid out with real fonts, shapes, pictures, links,\n"
    "bookmarks, notes and highlights.\n\n"
    "Options:\n"
    "  -o, --output OUT.tvl   the document to write (replaced when it exists)\n"
    "  --quiet                no note about content this version cannot write yet\n"
    "  -h, --help             this help\n\n"
    "A bad description is reported as FILE:LINE: FIELD: PROBLEM, exit status 1.\n",
    &RunMake});

}  // namespace
}  // namespace tvl::cli
