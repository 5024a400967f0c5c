// The annotation services the shell calls: whether anything is unsaved, and
// saving it into the document file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "builder/description.h"
#include "builder/docmodel.h"
#include "builder/docwriter.h"
#include "builder/containerwriter.h"
#include "container/docfile.h"
#include "platform/platform.h"
#include "services/docservices.h"

namespace tvl {
namespace {

// One 200 x 100 page with no blocks and a single personal bookmark on page 1 at (10, 20), so the
// saved file has exactly one bookmark to carry through a save and a reopen.
const char kDescription[] = R"({
  "pages": [{"width": 200, "height": 100, "blocks": []}],
  "personalBookmarks": [{"name": "Where I stopped", "page": 1, "x": 10, "y": 20}]
})";

// Builds the sample in three steps (parse the description, build the model, write the bytes) and
// puts the bytes in a fresh temporary file whose path it returns; the caller must unlink it.
// EXPECT is used instead of ASSERT because a fatal gtest assertion cannot be used in a function
// that returns a value.
std::string WriteSample() {
    builder::Description d;
    builder::Model m;
    std::string error;
    EXPECT_TRUE(builder::ParseDescription(kDescription, "a.json", &d, &error)) << error;
    EXPECT_TRUE(builder::BuildModel(d, &m, &error)) << error;
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(builder::WriteDocument(m, &bytes, &error)) << error;
    // mkstemp overwrites the six X's in place, so the template must be a writable array, and the
    // returned string carries the generated name.
    char path[] = "/tmp/tvl-annotations-XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    close(fd);
    return path;
}

TEST(AnnotationServices, ChangeFlagsAreUnsavedUntilASaveClearsThem) {
    // Taken before anything is written or opened, so the last check covers the open, the save, the
    // reopen and both closes.
    const int64_t live = PlatLiveBlocks();
    const std::string path = WriteSample();
    ErrorCode err = ERR_NONE;
    DocFile* file = DocFileOpenUtf8(path.c_str(), &err);
    ASSERT_NE(file, nullptr) << err;
    Document* doc = OpenDocument(file, &err);
    ASSERT_NE(doc, nullptr) << err;

    EXPECT_FALSE(HasUnsavedAnnotations(doc)) << "a document just opened has nothing to save";
    doc->personalBookmarks.flags = 4;  // as the bookmark editor marks a rename
    EXPECT_TRUE(HasUnsavedAnnotations(doc));
    // The save writes into the container the document was opened from, so the document is still
    // open here and is closed before its file.
    EXPECT_EQ(SaveAnnotations(doc), ERR_NONE);
    EXPECT_FALSE(HasUnsavedAnnotations(doc));
    CloseDocument(doc);
    DocFileClose(file);

    // The saved file opens again with the same personal bookmark.
    file = DocFileOpenUtf8(path.c_str(), &err);
    ASSERT_NE(file, nullptr) << err;
    doc = OpenDocument(file, &err);
    ASSERT_NE(doc, nullptr) << err;
    EXPECT_EQ(doc->personalBookmarks.count, 2u) << "the root and the one bookmark";
    CloseDocument(doc);
    DocFileClose(file);
    // The file is removed before the leak check because unlinking holds no platform blocks.
    unlink(path.c_str());
    EXPECT_EQ(PlatLiveBlocks(), live);
}

TEST(AnnotationServices, NullDocumentHasNothingToSave) {
    // A null document is answered differently by the two calls: the query reports nothing to save,
    // while the save reports ERR_BAD_DATA rather than success.
    EXPECT_FALSE(HasUnsavedAnnotations(nullptr));
    EXPECT_EQ(SaveAnnotations(static_cast<Document*>(nullptr)), ERR_BAD_DATA);
}

}  // namespace
}  // namespace tvl
