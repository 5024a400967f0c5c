// PDF export: real PDF readers accept what we write, and a failed export
// leaves no file behind. The peers (qpdf, mutool) come from Debian; a test
// whose peer is missing is skipped with a message.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "export/pdfexport.h"

namespace {

using tvl::exporter::ExportPdf;
using tvl::exporter::ParsePageRange;
using tvl::exporter::PdfOptions;

bool HasTool(const char* name) { return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0; }

// Runs a command; its exit status and everything it printed (both streams).
int RunCommand(const std::string& command, std::string* output) {
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return -1;
    char buffer[4096];
    size_t n;
    output->clear();
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) output->append(buffer, n);
    return pclose(p);
}

std::string scratch;

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string TempDir() {
    char pattern[] = "/tmp/tvl_export_XXXXXX";
    const char* dir = mkdtemp(pattern);
    return dir ? dir : "/tmp";
}

std::vector<std::string> Samples() { return {TVL_SAMPLES "/handbook.tvl", TVL_SAMPLES "/long.tvl"}; }

TEST(ExportPdf, ReadersAcceptEverySample) {
    if (!HasTool("qpdf") || !HasTool("mutool")) GTEST_SKIP() << "qpdf or mutool is not installed";
    const std::string dir = TempDir();
    for (const std::string& sample : Samples()) {
        SCOPED_TRACE(sample);
        const std::string out = dir + "/out.pdf";
        const auto r = ExportPdf(sample, out, PdfOptions{});
        ASSERT_EQ(r.code, 0) << r.message;
        std::string text;
        EXPECT_EQ(RunCommand("qpdf --check " + out, &text), 0) << text;
        EXPECT_EQ(text.find("WARNING"), std::string::npos) << text;
        // Every page drawn without a complaint; the build's own note about
        // colour management is not about our file.
        EXPECT_EQ(RunCommand("mutool draw -q -r 24 -o " + dir + "/page%d.png " + out, &text), 0) << text;
        std::string complaints;
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            const std::string line = text.substr(at, end - at);
            if (!line.empty() && line.find("ICC support is not available") == std::string::npos) complaints += line + "\n";
            at = end + 1;
        }
        EXPECT_EQ(complaints, "");
        std::remove(out.c_str());
    }
    RunCommand("rm -rf " + dir, &scratch);
}

TEST(ExportPdf, PagesLinksAndOutlineReachTheReader) {
    if (!HasTool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
    const std::string dir = TempDir(), out = dir + "/hb.pdf";
    PdfOptions options;
    ASSERT_TRUE(ParsePageRange("1-3", 4, &options.pages));
    ASSERT_EQ(ExportPdf(TVL_SAMPLES "/handbook.tvl", out, options).code, 0);
    std::string text;
    ASSERT_EQ(RunCommand("qpdf --show-npages " + out, &text), 0);
    EXPECT_EQ(text, "3\n");
    // The handbook's contents links point at its pages 2 to 4: page 4 is not
    // exported, so two page links and the web address on page 3 remain; the
    // bookmark "On the web" carries the second web address.
    ASSERT_EQ(RunCommand("qpdf --qdf --object-streams=disable " + out + " -", &text), 0);
    size_t links = 0, uris = 0;
    for (size_t at = 0; (at = text.find("/Subtype /Link", at)) != std::string::npos; ++at) ++links;
    for (size_t at = 0; (at = text.find("/S /URI", at)) != std::string::npos; ++at) ++uris;
    EXPECT_EQ(uris, 2u);
    EXPECT_GE(links, 3u);
    EXPECT_NE(text.find("/Outlines"), std::string::npos);
    EXPECT_NE(text.find("/Title (Tavinel"), std::string::npos);
    RunCommand("rm -rf " + dir, &scratch);
}

TEST(ExportPdf, FailureLeavesNoFile) {
    const std::string dir = TempDir();
    // A document cut short, and a file that is no document at all.
    std::ifstream in(TVL_SAMPLES "/handbook.tvl", std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 2000u);
    struct Case {
        const char* name;
        size_t keep;
    } cases[] = {{"cut", bytes.size() / 2}, {"header only", 90}, {"empty", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bad = dir + "/bad.tvl", out = dir + "/bad.pdf";
        std::ofstream(bad, std::ios::binary).write(bytes.data(), std::streamsize(c.keep));
        const auto r = ExportPdf(bad, out, PdfOptions{});
        EXPECT_LT(r.code, 0);
        EXPECT_FALSE(Exists(out));
        std::string listing;
        RunCommand("ls " + dir, &listing);
        EXPECT_EQ(listing, "bad.tvl\n");  // no temporary left beside it either
    }
    RunCommand("rm -rf " + dir, &scratch);
}

TEST(ExportPdf, PageRanges) {
    struct Case {
        const char* text;
        uint32_t count;
        bool ok;
        std::vector<uint16_t> pages;
    } cases[] = {
        {"1", 4, true, {0}},
        {"2-3", 4, true, {1, 2}},
        {"3-", 4, true, {2, 3}},
        {"-2", 4, true, {0, 1}},
        {"1,4,2", 4, true, {0, 3, 1}},
        {"0", 4, false, {}},
        {"5", 4, false, {}},
        {"3-2", 4, false, {}},
        {"1,", 4, false, {}},
        {"-", 4, false, {}},
        {"a", 4, false, {}},
        {"99999999", 4, false, {}},
        {"", 4, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<uint16_t> pages;
        EXPECT_EQ(ParsePageRange(c.text, c.count, &pages), c.ok);
        if (c.ok) {
            EXPECT_EQ(pages, c.pages);
        }
    }
}

}  // namespace
