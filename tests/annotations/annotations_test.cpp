// Notes, highlights and personal bookmarks through the annotation services:
// changes made in memory, saved with the atomic commit, and read back by a
// fresh open. What the user added must come back whole, and every failure
// must leave the old file byte for byte with the change still flagged.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "builder/bookmarkwriter.h"
#include "builder/commentwriter.h"
#include "builder/containerwriter.h"
#include "builder/description.h"
#include "builder/docwriter.h"
#include "builder/docinfowriter.h"
#include "common/bookmarkbuild.h"
#include "common/containerbytes.h"
#include "common/leakcheck.h"
#include "common/renderrequest.h"
#include "common/tempfile.h"
#include "container/docfile.h"
#include "container/docsave.h"
#include "loading/comments.h"
#include "loading/annotsave.h"
#include "platform/platform.h"
#include "services/annotservices.h"
#include "services/docservices.h"
#include "services/textservices.h"

namespace tvl {
namespace {

using Bytes = std::vector<uint8_t>;
using builder::MakeRecord;
using common::ReadFileBytes;

// Every built document has this many pages. CommentRecord sizes its per-page bookkeeping by it,
// and the lookup test uses it as the first page number past the end.
constexpr uint16_t kPages = 3;

// ---- documents -------------------------------------------------------------------

builder::Comment Note(int16_t page, const std::string& title, const std::string& text) {
    // A point note: an area anchor whose end repeats its start on the given page. The creation
    // time is a fixed constant, so two builds of the same shape give the same bytes.
    builder::Comment c;
    c.commentType = builder::kCommentNote;
    c.title = title;
    c.text = text;
    c.created = 1700000000;
    c.anchor.kind = builder::kAnchorArea;
    c.anchor.start = {page, 0, 0, 100, 200};
    c.anchor.end = c.anchor.start;
    return c;
}

// Root plus the given notes, chained page by page in list order.
Bytes CommentRecord(std::vector<builder::Comment> notes) {
    // Index 0 of the list becomes a root entry with type 0, colour 0 and an empty anchor of kind
    // 0. The loops below therefore start at 1, and the indices they store are positions in the
    // list that includes the root.
    builder::Comment root;
    root.commentType = 0;
    root.colour = 0;
    root.anchor = builder::AnchorRange{0, {}, {}};
    notes.insert(notes.begin(), root);
    // last[page] holds the index of the previous note seen on that page, or -1 while the page has
    // none. Every note's anchor page must therefore lie in 0..kPages-1.
    std::vector<int> last(kPages, -1);
    // Traced for StandardShape with One(0), Two(0), Three(1) at indices 1, 2, 3. Index 1 is page
    // 0's first, and last[0] becomes 1. Index 2 sets notes[1].next = 2. Index 3 is page 1's first.
    // Page 2 gets no chain.
    for (size_t i = 1; i < notes.size(); ++i) {
        const int page = notes[i].anchor.start.page;
        if (last[page] < 0) notes[i].firstOfPage = true;
        else notes[size_t(last[page])].next = uint16_t(i);
        last[page] = int(i);
    }
    std::vector<Bytes> records;
    std::string error;
    // A builder failure is recorded by the EXPECT and yields empty bytes. Otherwise only the first
    // built record is returned.
    EXPECT_TRUE(builder::CommentRecords(notes, &records, &error)) << error;
    return records.empty() ? Bytes{} : records[0];
}

struct Shape {
    std::vector<Bytes> personal;  // type-41 records
    std::vector<Bytes> comments;  // type-43 records
    // BuildDocument writes this into the document info. The refusal test lowers it to 0x0105 to
    // get a format older than 0x0200.
    uint16_t version = 0x0200;
};

Bytes BuildDocument(const Shape& shape) {
    builder::DocLayout layout;
    // Each page gets one range holding a single record whose payload ends in the page's number, so
    // no two pages have the same bytes.
    for (uint16_t p = 1; p <= kPages; ++p)
        builder::AppendRange(&layout, builder::kClassPage, p, {MakeRecord(60, 11, 1, {1, 2, 3, uint8_t(p)})});
    // Annotation records are appended only when at least one of the two lists is non-empty. A
    // shape with both cleared carries neither kind.
    if (!shape.personal.empty() || !shape.comments.empty())
        builder::AppendAnnotationRecords(shape.personal, shape.comments, &layout);
    builder::DocInfoFields info;
    info.version = shape.version;
    info.pageCount = kPages;
    // The finished layout is wrapped as container bytes, which the tests write to a temporary file
    // and open.
    return builder::ContainerBytes(builder::FinishDocument(info, std::move(layout)));
}

// One personal bookmark, plus notes "One" and "Two" on page 0 and "Three" on page 1, with page 2
// left empty. Many cases below depend on exactly this layout.
Shape StandardShape() {
    Shape s;
    s.personal = common::BuilderRecords(builder::FlattenBookmarks({common::Node("Where I stopped")}));
    // The three notes go into a single comment record, chained by CommentRecord.
    s.comments = {CommentRecord({Note(0, "One", "first"), Note(0, "Two", "second"), Note(1, "Three", "third")})};
    return s;
}

// Each byte becomes one UTF-16 unit. This gives the right text for the ASCII digits of
// std::to_string it is used with here.
std::u16string U(const std::string& s) {
    std::u16string out;
    for (unsigned char c : s) out.push_back(char16_t(c));
    return out;
}

// ---- what a document holds --------------------------------------------------------

struct SeenComment {
    // The anchor array holds kind, then page, block, glyph, x and y for the start and again for
    // the end, in the order SeeDocument fills it.
    int page;
    int16_t type, flags;
    std::u16string title, text;
    uint32_t colour, created;
    std::array<int16_t, 11> anchor;
    // Every field takes part, so any change to a title, text, colour, time or anchor position
    // makes a round trip fail.
    bool operator==(const SeenComment& o) const {
        return page == o.page && type == o.type && flags == o.flags && title == o.title && text == o.text &&
               colour == o.colour && created == o.created && anchor == o.anchor;
    }
};
// Only the lengths of title and text are printed, so a failing comparison of 30000-unit texts
// stays readable.
std::ostream& operator<<(std::ostream& os, const SeenComment& c) {
    return os << "{page " << c.page << ", type " << c.type << ", " << c.title.size() << "+" << c.text.size()
              << " units, colour " << c.colour << ", created " << c.created << "}";
}

// The page is the first value of the entry's anchor start, taken by CollectBookmark.
struct SeenBookmark {
    uint32_t depth;
    std::u16string name;
    int16_t page;
    bool operator==(const SeenBookmark& o) const { return depth == o.depth && name == o.name && page == o.page; }
};
std::ostream& operator<<(std::ostream& os, const SeenBookmark& b) {
    return os << "{depth " << b.depth << ", " << b.name.size() << " units, page " << b.page << "}";
}

// The whole observable annotation state of a document. Two Seen values are equal only when both
// lists match element by element and in order.
struct Seen {
    std::vector<SeenComment> comments;  // page by page, in chain order
    std::vector<SeenBookmark> bookmarks;
    bool operator==(const Seen& o) const { return comments == o.comments && bookmarks == o.bookmarks; }
};
std::ostream& operator<<(std::ostream& os, const Seen& s) {
    os << s.comments.size() << " comments:";
    for (const auto& c : s.comments) os << " " << c;
    os << "; " << s.bookmarks.size() << " bookmarks:";
    for (const auto& b : s.bookmarks) os << " " << b;
    return os;
}

// Callback for BookmarkWalk. The context is the pair built in SeeDocument: the set, needed to
// resolve names, and the output list. It returns true for each entry.
bool CollectBookmark(void* context, const BookmarkEntry* e, uint32_t depth) {
    auto* pair = static_cast<std::pair<const BookmarkSet*, std::vector<SeenBookmark>*>*>(context);
    // Entries at depth 0 are not recorded; only the bookmarks under them are.
    if (depth == 0) return true;
    uint32_t units = 0;
    // A null name is recorded as an empty string, so a missing name and an empty one compare
    // equal.
    const uint16_t* name = BookmarkString(pair->first, e->name, &units);
    pair->second->push_back({depth, name ? std::u16string(name, name + units) : u"", e->anchorStart[0]});
    return true;
}

// Reads memory, not the file. Each page's chain is walked from its first comment, and each comment
// is fetched whole. Null title or text pointers become empty strings. The personal bookmarks
// follow in walk order.
Seen SeeDocument(const Document* doc) {
    Seen s;
    for (uint16_t p = 0; p < GetPageCount(doc); ++p) {
        // Mode 1 with id 0 gives the page's first comment. Mode 2 with an id gives the one after
        // it. 0 ends either.
        uint32_t id = CommentOnPage(doc, 1, p, 0);
        // The step cap bounds the walk, so a chain that loops ends the test instead of hanging it.
        // It lies far above the few hundred notes any test here puts on one page.
        for (int steps = 0; id && steps < 40000; ++steps, id = CommentOnPage(doc, 2, p, id)) {
            CommentFields f{};
            EXPECT_EQ(GetComment(doc, id, &f), ERR_NONE);
            const AnchorRange& a = f.anchor;
            s.comments.push_back({p, f.commentType, f.commentFlags,
                                  f.title ? std::u16string(f.title, f.title + f.titleUnits) : u"",
                                  f.text ? std::u16string(f.text, f.text + f.textUnits) : u"", f.colour, f.created,
                                  {a.kind, a.start.page, a.start.block, a.start.glyph, a.start.x, a.start.y, a.end.page,
                                   a.end.block, a.end.glyph, a.end.x, a.end.y}});
        }
    }
    // The set pointer lets CollectBookmark resolve name offsets into strings.
    std::pair<const BookmarkSet*, std::vector<SeenBookmark>*> ctx{&doc->personalBookmarks, &s.bookmarks};
    EXPECT_EQ(BookmarkWalk(&doc->personalBookmarks, CollectBookmark, &ctx), ERR_NONE);
    return s;
}

// ---- the fixture ---------------------------------------------------------------------

// The fault-injected saves: the standard document, what memory holds after
// ChangeEverything, and what an undisturbed save of that writes.
struct SaveRun {
    // The unsaved file bytes, written afresh to a new temporary file for every fault run.
    Bytes original;
    Seen changed;
    // The bytes every later successful save must reproduce exactly, including a retried save after
    // a fault.
    Bytes saved;
};

// Tracks every temporary path, plus the file and document currently open. Open, Close and
// SaveAndCompare all act on these members.
class Annotations : public common::LeakCheckedTest {
protected:
    // Close runs before the files are removed and before the base TearDown. The document and file
    // are thus released before the base class's own end-of-test work.
    void TearDown() override {
        Close();
        for (const std::string& p : paths_) std::remove(p.c_str());
        common::LeakCheckedTest::TearDown();
    }
    // Each path is remembered so TearDown deletes it, even when an assertion ends the test early.
    std::string Write(const Bytes& bytes) {
        paths_.push_back(common::WriteTempFile("annotations", bytes));
        return paths_.back();
    }
    // Any open document is closed first, so tests may reopen the same path repeatedly. path_ is
    // remembered for SaveAndCompare and the fault helpers.
    ErrorCode Open(const std::string& path) {
        Close();
        path_ = path;
        ErrorCode err = ERR_NONE;
        // On failure the error from the step that failed is returned, with doc_ left null.
        file_ = DocFileOpenUtf8(path.c_str(), &err);
        if (!file_) return err;
        doc_ = OpenDocument(file_, &err);
        // A file that opened but held no readable document is released at once.
        if (!doc_) Close();
        return err;
    }
    // The pointers are nulled after release, so a later Close or TearDown does not hand the same
    // objects back a second time.
    void Close() {
        CloseDocument(doc_);
        DocFileClose(file_);
        // Together with Open, this keeps at most one document and one file open per fixture.
        doc_ = nullptr;
        file_ = nullptr;
    }
    // Saves, then opens the file again: what memory held must be what comes back.
    void SaveAndCompare() {
        // The snapshot is taken from memory before saving. The reopen then proves the file now
        // holds exactly that.
        const Seen before = SeeDocument(doc_);
        ASSERT_EQ(SaveAnnotations(doc_), ERR_NONE);
        EXPECT_FALSE(HasUnsavedAnnotations(doc_));
        ASSERT_EQ(Open(path_), ERR_NONE);
        EXPECT_EQ(SeeDocument(doc_), before);
    }
    // Makes the undisturbed save that fault-injected saves are held against.
    void Baseline(SaveRun* run);
    // After a failed save the change is still flagged, and the same document
    // saves in full once the fault is gone.
    void SavesOnceTheFaultIsGone(const SaveRun& run);
    std::vector<std::string> paths_;
    std::string path_;
    DocFile* file_ = nullptr;
    Document* doc_ = nullptr;
};

// An empty title or text is passed as a null pointer with zero units. place may be kPlaceFirst,
// kPlaceLast or the id of a note to go after. 0 is returned on refusal, with the reason in *err
// when err is given.
uint32_t AddNote(Document* doc, uint16_t page, const std::u16string& title, const std::u16string& text,
                 int32_t place = kPlaceLast, uint32_t colour = kDefaultCommentColour, ErrorCode* err = nullptr) {
    CommentFields f{};
    f.commentType = kCommentNote;
    // A null pointer here and SeeDocument's null-to-empty mapping make an empty title round-trip
    // as an empty string.
    f.title = title.empty() ? nullptr : reinterpret_cast<const uint16_t*>(title.data());
    f.titleUnits = uint32_t(title.size());
    f.text = text.empty() ? nullptr : reinterpret_cast<const uint16_t*>(text.data());
    f.textUnits = uint32_t(text.size());
    f.colour = colour;
    f.created = 1800000000;
    // A point anchor on the page, with start equal to end and two of its values set to
    // kAnchorUnset. The second AnchorRange value marks the range valid.
    const AnchorPosition p{int16_t(page), 0, 0, kAnchorUnset, kAnchorUnset, 0};
    f.anchor = AnchorRange{kAnchorArea, 1, p, p};
    return AddComment(doc, &f, page, place, err);
}

// Adds last under parent, which is kPersonalBookmarkRoot or the id of an earlier mark. The anchor
// points at the given page.
uint32_t AddMark(Document* doc, int32_t parent, const std::u16string& name, int16_t page, ErrorCode* err = nullptr) {
    BookmarkFields f{};
    f.name = reinterpret_cast<const uint16_t*>(name.data());
    f.nameUnits = uint32_t(name.size());
    // These link, view and zoom values are the same for every mark the tests add.
    f.linkType = 2;
    const AnchorPosition p{page, 0, 0, 0, 0, 0};
    f.anchor = AnchorRange{kAnchorArea, 1, p, p};
    f.viewMode = 1;
    f.zoom = -1;
    return AddBookmark(doc, &f, parent, kPlaceLast, err);
}

// The n-th comment id on a page's chain, counting from 0, or 0 when the chain is shorter. For
// StandardShape, page 0 with n = 1 gives "Two", and n = 2 gives 0.
uint32_t NthOnPage(const Document* doc, uint16_t page, int n) {
    uint32_t id = CommentOnPage(doc, 1, page, 0);
    while (id && n-- > 0) id = CommentOnPage(doc, 2, page, id);
    return id;
}

// ---- round trips ------------------------------------------------------------------------

TEST_F(Annotations, ChangesComeBackWholeAfterSavingAndReopening) {
    // Each case changes a freshly built standard document, so no case sees another's changes.
    struct Case {
        const char* name;
        std::function<void(Document*)> change;
    };
    const Case cases[] = {
        {"a 30000-byte note and the longest text that can be added",
         [](Document* d) {
             // 30000 units fits as a single note. The stated limit kMaxCommentTextUnits must
             // itself be accepted.
             EXPECT_NE(AddNote(d, 1, u"Long", std::u16string(30000, u'x')), 0u);
             EXPECT_NE(AddNote(d, 2, u"", std::u16string(kMaxCommentTextUnits, u'y')), 0u);
         }},
        {"colours and times of every width",
         [](Document* d) {
             // The values straddle each width boundary: 255/256, 32767/32768, 65535/65536 (close
             // to 1000 only at the low end), 0x7FFFFF/0x800000, and 0xFFFFFF. Both colour and time
             // are therefore stored in every byte width.
             for (uint32_t v : {0u, 255u, 256u, 1000u, 32767u, 32768u, 65535u, 0x7FFFFFu, 0x800000u, 0xFFFFFFu}) {
                 const uint32_t id = AddNote(d, 2, u"c", u"colour", kPlaceLast, v);
                 CommentFields f{};
                 ASSERT_EQ(GetComment(d, id, &f), ERR_NONE);
                 // The time is derived from the colour in 32-bit arithmetic. For v = 256 it is
                 // 0x00010100. For v = 0xFFFFFF the product wraps to 0x00FFFEFF, and the added top
                 // bit makes 0x80FFFEFF.
                 f.created = v * 257u + (v > 0x800000u ? 0x80000000u : 0u);
                 ASSERT_EQ(ChangeComment(d, id, &f), ERR_NONE);
             }
         }},
        {"the same title on many notes, also past what a reader buffers",
         [](Document* d) {
             // i % 3 spreads the notes 434, 433 and 433 over the three pages. Each note's text is
             // its index in decimal.
             for (int i = 0; i < 1300; ++i) ASSERT_NE(AddNote(d, uint16_t(i % 3), u"Same title", U(std::to_string(i))), 0u);
         }},
        {"first, last and after on a page's chain",
         [](Document* d) {
             // Page 0 holds One, Two. Adding A last gives One, Two, A. B first gives B, One, Two,
             // A. C after A gives B, One, Two, A, C. On empty page 2, D first is also D alone.
             const uint32_t a = AddNote(d, 0, u"", u"A");
             AddNote(d, 0, u"", u"B", kPlaceFirst);
             AddNote(d, 0, u"", u"C", int32_t(a));
             AddNote(d, 2, u"", u"D", kPlaceFirst);
         }},
        {"a changed title, text, type and colour",
         [](Document* d) {
             // The fields are read first, so only what is set below differs. The title is cleared
             // through a null pointer with zero units.
             const uint32_t id = NthOnPage(d, 0, 1);
             CommentFields f{};
             ASSERT_EQ(GetComment(d, id, &f), ERR_NONE);
             const std::u16string text = u"rewritten, and longer than before";
             f.text = reinterpret_cast<const uint16_t*>(text.data());
             f.textUnits = uint32_t(text.size());
             f.title = nullptr;
             f.titleUnits = 0;
             f.colour = 0x123456;
             f.commentType = kCommentHighlight;
             ASSERT_EQ(ChangeComment(d, id, &f), ERR_NONE);
         }},
        {"every note of a page deleted",
         [](Document* d) {
             // Page 1 holds only "Three", so one delete leaves its chain empty.
             ASSERT_EQ(DeleteComment(d, NthOnPage(d, 1, 0)), ERR_NONE);
             EXPECT_EQ(CommentOnPage(d, 1, 1, 0), 0u);
         }},
        {"a note deleted in the middle of a chain, then one added",
         [](Document* d) {
             // With One deleted, Two becomes page 0's first, and the added note goes after it.
             const uint32_t first = NthOnPage(d, 0, 0), second = NthOnPage(d, 0, 1);
             ASSERT_EQ(DeleteComment(d, first), ERR_NONE);
             const uint32_t added = AddNote(d, 0, u"New", u"after the delete");
             EXPECT_NE(added, second) << "a new note never takes a live note's number";
             EXPECT_NE(added, first) << "nor the number of one just deleted";
         }},
        {"personal bookmarks added, nested, renamed and a subtree deleted",
         [](Document* d) {
             // The tree built is Chapter > Section > Deep, plus Gone > Gone too. The single
             // DeleteBookmark on Gone must take Gone too with it.
             const uint32_t a = AddMark(d, kPersonalBookmarkRoot, u"Chapter", 1);
             const uint32_t b = AddMark(d, int32_t(a), u"Section", 2);
             AddMark(d, int32_t(b), u"Deep", 0);
             const uint32_t c = AddMark(d, kPersonalBookmarkRoot, u"Gone", 1);
             AddMark(d, int32_t(c), u"Gone too", 1);
             // Only the name is set in the fields passed to RenameBookmark.
             ASSERT_EQ(DeleteBookmark(d, c), ERR_NONE);
             BookmarkFields f{};
             const std::u16string name = u"Renamed chapter with a longer name";
             f.name = reinterpret_cast<const uint16_t*>(name.data());
             f.nameUnits = uint32_t(name.size());
             // The new name is longer than the old one, so the stored name cannot simply be
             // overwritten in place.
             ASSERT_EQ(RenameBookmark(d, a, &f), ERR_NONE);
         }},
    };
    // A change must be flagged and visible in memory before the save. It must then survive the
    // save and a fresh open unchanged.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Open(Write(BuildDocument(StandardShape()))), ERR_NONE);
        const Seen original = SeeDocument(doc_);
        c.change(doc_);
        // Every case changes something, so the document must report unsaved annotations.
        EXPECT_TRUE(HasUnsavedAnnotations(doc_));
        EXPECT_NE(SeeDocument(doc_), original);
        SaveAndCompare();
        // Once both lists are in our own form, saving what was just read
        // again writes the very same bytes.
        doc_->comments.store->flags = kAnnotChanged;
        doc_->personalBookmarks.flags = kAnnotChanged;
        // The flags set above force a write even though nothing changed. Without them
        // SaveAnnotations leaves an unchanged file alone, as the next test checks.
        ASSERT_EQ(SaveAnnotations(doc_), ERR_NONE);
        const Bytes saved = ReadFileBytes(path_);
        ASSERT_EQ(Open(path_), ERR_NONE);
        // A second read-and-save of that output must give identical bytes. This shows the saved
        // form is stable.
        doc_->comments.store->flags = kAnnotChanged;
        doc_->personalBookmarks.flags = kAnnotChanged;
        ASSERT_EQ(SaveAnnotations(doc_), ERR_NONE);
        EXPECT_EQ(ReadFileBytes(path_), saved);
    }
}

// Saving with nothing flagged must succeed without touching the file. The comparison after Close
// holds it to the original bytes.
TEST_F(Annotations, AnUnchangedDocumentIsNeverWritten) {
    const std::string path = Write(BuildDocument(StandardShape()));
    const Bytes original = ReadFileBytes(path);
    ASSERT_EQ(Open(path), ERR_NONE);
    EXPECT_FALSE(HasUnsavedAnnotations(doc_));
    EXPECT_EQ(SaveAnnotations(doc_), ERR_NONE);
    Close();
    EXPECT_EQ(ReadFileBytes(path), original);
}

// ---- refusals -------------------------------------------------------------------------------

TEST_F(Annotations, DocumentsThatCannotKeepAChangeRefuseItBeforeAnythingChanges) {
    // Three variants of the standard shape: one without the comment record, one without the
    // personal bookmark record, and one whose format version is below 0x0200.
    Shape noComments = StandardShape();
    noComments.comments.clear();
    Shape noBookmarks = StandardShape();
    noBookmarks.personal.clear();
    Shape old = StandardShape();
    old.version = 0x0105;
    struct Case {
        const char* name;
        Shape shape;
        bool readOnly;
        ErrorCode note, bookmark;
    };
    // Each case pairs the shape with the error expected for adding a note and for adding a
    // bookmark. ERR_NONE means the add must succeed.
    const Case cases[] = {
        {"read-only file", StandardShape(), true, ERR_FILE_WRITE, ERR_FILE_WRITE},
        {"no comment record", noComments, false, ERR_BAD_DATA, ERR_NONE},
        {"no personal bookmark record", noBookmarks, false, ERR_NONE, ERR_BAD_DATA},
        {"format older than 2.0", old, false, ERR_NOT_VALID_FILE, ERR_NOT_VALID_FILE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Write(BuildDocument(c.shape));
        const Bytes original = ReadFileBytes(path);
        ASSERT_EQ(Open(path), ERR_NONE);
        // The read-only bit is set after opening, so the open succeeds and only the write paths
        // see it.
        if (c.readOnly) file_->readOnly = 1;
        const Seen before = SeeDocument(doc_);
        ErrorCode err = ERR_NONE;
        const uint32_t note = AddNote(doc_, 0, u"t", u"text", kPlaceLast, kDefaultCommentColour, &err);
        EXPECT_EQ(err, c.note);
        EXPECT_EQ(note != 0, c.note == ERR_NONE);
        const uint32_t mark = AddMark(doc_, kPersonalBookmarkRoot, u"mark", 1, &err);
        EXPECT_EQ(err, c.bookmark);
        EXPECT_EQ(mark != 0, c.bookmark == ERR_NONE);
        // The state is held unchanged only when both adds were refused. In the other cases one add
        // did succeed.
        if (c.note != ERR_NONE && c.bookmark != ERR_NONE) {
            EXPECT_FALSE(HasUnsavedAnnotations(doc_)) << "nothing was accepted that could not be saved";
            EXPECT_EQ(SeeDocument(doc_), before);
        }
        if (c.readOnly) {
            // A change flagged anyway (by a caller that went round the services) is refused too.
            doc_->comments.store->flags = kAnnotChanged;
            EXPECT_EQ(SaveAnnotations(doc_), ERR_FILE_WRITE);
            EXPECT_TRUE(HasUnsavedAnnotations(doc_));
        }
        Close();
        // The file is held to its original bytes only where it is read-only or no change was
        // accepted.
        if (c.readOnly || (c.note != ERR_NONE && c.bookmark != ERR_NONE)) {
            EXPECT_EQ(ReadFileBytes(path), original);
        }
    }
}

TEST_F(Annotations, TextsTooLongToStoreWholeAreRefusedWhenAdded) {
    ASSERT_EQ(Open(Write(BuildDocument(StandardShape()))), ERR_NONE);
    const Seen before = SeeDocument(doc_);
    struct Case {
        const char* name;
        std::u16string title, text;
    };
    // Byte counts for the cases: 32768 'a' is 32768 UTF-8 bytes. 20000 é at two bytes each is
    // 40000. 11000 € at three bytes each is 33000. 32000 'a' is only 32000 bytes, so that case is
    // refused by its unit count.
    const Case cases[] = {
        {"text over 32767 UTF-8 bytes", u"", std::u16string(32768, u'a')},
        {"title over 32767 UTF-8 bytes", std::u16string(20000, u'\u00e9'), u"x"},
        {"text of three-byte characters over 32767 bytes", u"", std::u16string(11000, u'\u20ac')},
        {"text over 31999 units", u"", std::u16string(32000, u'a')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ErrorCode err = ERR_NONE;
        EXPECT_EQ(AddNote(doc_, 0, c.title, c.text, kPlaceLast, kDefaultCommentColour, &err), 0u);
        EXPECT_EQ(err, ERR_TOO_LARGE);
        // The first note of page 0 is read first, so only title and text differ. The change must
        // be refused with the same code as the add.
        CommentFields f{};
        ASSERT_EQ(GetComment(doc_, NthOnPage(doc_, 0, 0), &f), ERR_NONE);
        f.text = reinterpret_cast<const uint16_t*>(c.text.data());
        f.textUnits = uint32_t(c.text.size());
        f.title = reinterpret_cast<const uint16_t*>(c.title.data());
        f.titleUnits = uint32_t(c.title.size());
        EXPECT_EQ(ChangeComment(doc_, NthOnPage(doc_, 0, 0), &f), ERR_TOO_LARGE);
    }
    // After every refusal, nothing is flagged and memory still matches the snapshot.
    EXPECT_FALSE(HasUnsavedAnnotations(doc_));
    EXPECT_EQ(SeeDocument(doc_), before);
}

// Many long notes: the record's limit makes the save fail, and the notes stay.
TEST_F(Annotations, NotesThatOutgrowTheRecordFailTheSaveAndStayFlagged) {
    const std::string path = Write(BuildDocument(StandardShape()));
    const Bytes original = ReadFileBytes(path);
    ASSERT_EQ(Open(path), ERR_NONE);
    // Each 30000-unit note is accepted on its own, one per letter 'a', 'b' and 'c'.
    for (int i = 0; i < 3; ++i) ASSERT_NE(AddNote(doc_, 0, u"", std::u16string(30000, char16_t(u'a' + i))), 0u);
    const Seen before = SeeDocument(doc_);
    // The save fails with nothing written to the file, and DocFileHasChanges stays false.
    EXPECT_EQ(SaveAnnotations(doc_), ERR_BAD_DATA);
    EXPECT_TRUE(HasUnsavedAnnotations(doc_));
    EXPECT_FALSE(DocFileHasChanges(file_));
    EXPECT_EQ(SeeDocument(doc_), before);
    EXPECT_EQ(ReadFileBytes(path), original);
    // Taking one back lets the rest be saved.
    ASSERT_EQ(DeleteComment(doc_, NthOnPage(doc_, 0, 3)), ERR_NONE);
    // The delete before this line took index 3 of page 0's chain (One, Two, a, b, c), which is the
    // 'b' note. The remaining two long notes fit in the record.
    SaveAndCompare();
}

// Records of type 0 and 3 among the annotation records are skipped on saving
// as on loading; a second comment record is read, then emptied by the save
// that puts every comment into the first one.
TEST_F(Annotations, SavingSkipsIgnoredRecordsAndEmptiesSurplusCommentRecords) {
    Shape shape = StandardShape();
    // A second comment record, written after a type-3 record and before a type-0 record, so the
    // saved file keeps these records interleaved.
    const Bytes second = MakeRecord(43, 11, 1, {0x08, 0x40 | 38, 2, 20, 0x40 | 23, 2, 41, 0xC0 | 29, 3, 'a', 'b', 'c'});
    const Bytes ignored3 = MakeRecord(3, 11, 1, {1, 2, 3}), ignored0 = MakeRecord(0, 11, 0, {9});
    shape.comments.push_back(ignored3);
    shape.comments.push_back(second);
    shape.comments.push_back(ignored0);
    const std::string path = Write(BuildDocument(shape));
    // The stored records in file order, compared position by position after the save.
    const std::vector<Bytes> before = common::StoredRecords(ReadFileBytes(path));
    ASSERT_EQ(Open(path), ERR_NONE);
    ASSERT_NE(CommentOnPage(doc_, 1, 2, 0), 0u) << "the second record's note";
    ASSERT_NE(AddNote(doc_, 2, u"", u"after it"), 0u);
    SaveAndCompare();
    const std::vector<Bytes> after = common::StoredRecords(ReadFileBytes(path));
    // The save keeps the number of stored records. It only changes the contents of the comment
    // records.
    ASSERT_EQ(after.size(), before.size());
    int emptied = 0;
    for (size_t i = 0; i < after.size(); ++i) {
        if (before[i] == ignored3 || before[i] == ignored0) {
            EXPECT_EQ(after[i], before[i]);
        }
        if (before[i] == second) {
            // The surplus record stays in its place with a count of 0 and no payload.
            EXPECT_EQ(after[i], MakeRecord(43, 11, 0, {}));
            ++emptied;
        }
    }
    EXPECT_EQ(emptied, 1);
}

// ---- undo ------------------------------------------------------------------------------------

TEST_F(Annotations, UndoRemovesTheLastNoteOnlyOnce) {
    // Only the last added note can be undone, and only once.
    ASSERT_EQ(Open(Write(BuildDocument(StandardShape()))), ERR_NONE);
    const Seen before = SeeDocument(doc_);
    EXPECT_FALSE(CanUndoComment(doc_));
    AddNote(doc_, 1, u"", u"oops");
    EXPECT_TRUE(CanUndoComment(doc_));
    EXPECT_EQ(UndoComment(doc_), ERR_NONE);
    EXPECT_EQ(SeeDocument(doc_), before);
    EXPECT_FALSE(CanUndoComment(doc_));
    // Clearing the undo state must make the next UndoComment succeed while removing nothing.
    const uint32_t kept = AddNote(doc_, 1, u"", u"kept");
    ClearUndoComment(doc_);
    EXPECT_EQ(UndoComment(doc_), ERR_NONE);
    CommentFields f{};
    EXPECT_EQ(GetComment(doc_, kept, &f), ERR_NONE) << "a cleared undo state removes nothing";
}

// ---- records from a file ---------------------------------------------------------------------

// A comment record's payload: root, then the given fields for comment 1.
Bytes RecordWith(uint16_t comments, const Bytes& fields) {
    // comments goes into the record header. The cases that load pass 2, and the case "more
    // comments than declared" passes 1.
    Bytes payload(3 + fields.size());
    payload[0] = 0x08;  // the root: 8, 38 = 0
    payload[1] = 0x40 | 38;
    payload[2] = 0;
    std::copy(fields.begin(), fields.end(), payload.begin() + 3);
    // The type 43 matches the comment records that Shape holds.
    return MakeRecord(43, 11, comments, payload);
}

TEST_F(Annotations, HandMadeCommentRecordsLoadOrAreRefusedCleanly) {
    // colour and firstOfPage0 are checked only for cases that load. The refused cases leave them
    // 0.
    struct Case {
        const char* name;
        Bytes record;
        ErrorCode code;
        uint32_t colour;      // comment 1's colour when loaded
        // The expected result of CommentOnPage for page 0's first comment, where 0 means page 0
        // has no chain. kCommentSource | 1 is comment 1 as loaded from the file.
        uint32_t firstOfPage0;  // FirstCommentOfPage(0)
    };
    const Case cases[] = {
        {"a two-byte colour between 256 and 32767", RecordWith(2, {0x08, 0x80 | 28, 0x12, 0x34, 0x20 | 0x40, 1}),
         ERR_NONE, 0x1234, 0},
        {"a three-byte colour", RecordWith(2, {0x08, 0xC0 | 28, 3, 0x12, 0x34, 0x56}), ERR_NONE, 0x123456, 0},
        {"a four-byte colour", RecordWith(2, {0x08, 0xC0 | 28, 0x84, 0x00, 0xAB, 0xCD, 0xEF}), ERR_NONE, 0xABCDEF, 0},
        {"a 32-bit value of two bytes", RecordWith(2, {0x08, 0xC0 | 28, 2, 0x12, 0x34}), ERR_BAD_DATA, 0, 0},
        {"a 32-bit value of five bytes", RecordWith(2, {0x08, 0xC0 | 28, 5, 1, 2, 3, 4, 5}), ERR_BAD_DATA, 0, 0},
        {"a 32-bit value cut short", RecordWith(2, {0x08, 0xC0 | 28, 4, 1, 2}), ERR_BAD_DATA, 0, 0},
        {"first of a page inside the document", RecordWith(2, {0x08, 20, 0x40 | 23, 0, 41}), ERR_NONE,
         kDefaultCommentColour, kCommentSource | 1},
        {"first of a page past the document", RecordWith(2, {0x08, 20, 0x40 | 23, 200, 41}), ERR_NONE,
         kDefaultCommentColour, 0},
        {"first of a negative page", RecordWith(2, {0x08, 20, 0x80 | 23, 0xFF, 0xFE, 41}), ERR_NONE,
         kDefaultCommentColour, 0},
        {"the root marked as a page's first", RecordWith(2, {41, 0x08}), ERR_NONE, kDefaultCommentColour, 0},
        // Page 0's first, though its anchor then moves to page 2: it stays on page 0.
        {"an anchor page changed after the mark", RecordWith(2, {0x08, 41, 20, 0x40 | 23, 2}), ERR_NONE,
         kDefaultCommentColour, kCommentSource | 1},
        {"field code 0", RecordWith(2, {0x08, 0x00}), ERR_BAD_DATA, 0, 0},
        {"a position before start or end is chosen", RecordWith(2, {0x08, 0x40 | 23, 1}), ERR_BAD_DATA, 0, 0},
        {"a text running past its record", RecordWith(2, {0x08, 0xC0 | 29, 10, 'a'}), ERR_BAD_DATA, 0, 0},
        {"more comments than declared", RecordWith(1, {0x08}), ERR_BAD_DATA, 0, 0},
        {"a field before the first comment", MakeRecord(43, 11, 1, {0x40 | 38, 0}), ERR_BAD_DATA, 0, 0},
    };
    // Each record replaces the standard comments. A refused record makes the whole open fail with
    // the case's code.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Shape shape = StandardShape();
        shape.comments = {c.record};
        // Only documents that opened are inspected further.
        EXPECT_EQ(Open(Write(BuildDocument(shape))), c.code);
        if (c.code != ERR_NONE) continue;
        CommentFields f{};
        ASSERT_EQ(GetComment(doc_, kCommentSource | 1, &f), ERR_NONE);
        EXPECT_EQ(f.colour, c.colour);
        EXPECT_EQ(CommentOnPage(doc_, 1, 0, 0), c.firstOfPage0);
        Close();
    }
}

TEST_F(Annotations, LookupsOutsideTheStoreFindNothing) {
    ASSERT_EQ(Open(Write(BuildDocument(StandardShape()))), ERR_NONE);
    CommentFields f{};
    // The bad ids are: 0; index 0 of the source; index 4, one past the three standard notes; two
    // very large indexes; different high bits; and index 1 without the source bits.
    const uint32_t bad[] = {0, kCommentSource, kCommentSource | 4, kCommentSource | 0xFFFE, kCommentSource | 0xFFFF,
                            0x01000001, 1};
    for (uint32_t id : bad) {
        SCOPED_TRACE(id);
        EXPECT_EQ(GetComment(doc_, id, &f), ERR_BAD_DATA);
        EXPECT_EQ(DeleteComment(doc_, id), ERR_BAD_DATA);
    }
    const uint32_t gone = NthOnPage(doc_, 0, 0);
    ASSERT_EQ(DeleteComment(doc_, gone), ERR_NONE);
    EXPECT_EQ(GetComment(doc_, gone, &f), ERR_BAD_DATA) << "a removed number's free slot is not found";
    EXPECT_EQ(DeleteComment(doc_, gone), ERR_BAD_DATA);
    // kPages is the first page past the end, and 0xFFFF lies far beyond it. Neither has a chain.
    EXPECT_EQ(CommentOnPage(doc_, 1, kPages, 0), 0u);
    EXPECT_EQ(CommentOnPage(doc_, 1, 0xFFFF, 0), 0u);
}

// Next links a file made into a loop: the loader cuts them, so walks,
// appends and deletes all end.
TEST_F(Annotations, LoopingChainsFromAFileAreWalkedToAnEnd) {
    // 1 -> 2 -> 1, both claiming to be page 0's first; 3 -> 3 on page 1.
    const Bytes fields = {0x08, 0x40 | 37, 2, 41, 0x08, 0x40 | 37, 1, 41, 0x08, 20, 0x40 | 23, 1, 0x40 | 37, 3, 41};
    Shape shape = StandardShape();
    shape.comments = {RecordWith(4, fields)};
    const std::string path = Write(BuildDocument(shape));
    ASSERT_EQ(Open(path), ERR_NONE);
    // Only three comments are seen, so the walk ended despite the loops in the file.
    const Seen seen = SeeDocument(doc_);
    ASSERT_EQ(seen.comments.size(), 3u) << "page 0: 2 then 1; page 1: 3";
    // The links that closed each loop now end the chain.
    EXPECT_EQ(CommentOnPage(doc_, 2, 0, kCommentSource | 1), 0u);
    EXPECT_EQ(CommentOnPage(doc_, 2, 1, kCommentSource | 3), 0u);
    // Appending must find each chain's end, which requires the cut links.
    ASSERT_NE(AddNote(doc_, 0, u"", u"appended"), 0u);
    ASSERT_NE(AddNote(doc_, 1, u"", u"appended too"), 0u);
    ASSERT_EQ(DeleteComment(doc_, kCommentSource | 2), ERR_NONE);
    ASSERT_EQ(DeleteComment(doc_, kCommentSource | 3), ERR_NONE);
    ASSERT_EQ(SaveAnnotations(doc_), ERR_NONE);
    ASSERT_EQ(Open(path), ERR_NONE);
    std::vector<std::u16string> texts;
    for (const SeenComment& c : SeeDocument(doc_).comments) texts.push_back(c.text);
    EXPECT_NE(std::find(texts.begin(), texts.end(), u"appended"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), u"appended too"), texts.end());
}

// ---- faults ----------------------------------------------------------------------------------

void ChangeEverything(Document* d) {
    // Touches both lists: a note added on page 2, page 0's first note (One) deleted, and a mark
    // added. Every save in the fault tests therefore writes both.
    ASSERT_NE(AddNote(d, 2, u"Added", u"a new note"), 0u);
    ASSERT_EQ(DeleteComment(d, NthOnPage(d, 0, 0)), ERR_NONE);
    ASSERT_NE(AddMark(d, kPersonalBookmarkRoot, u"Added mark", 2), 0u);
}

void Annotations::Baseline(SaveRun* run) {
    // The undisturbed save of ChangeEverything. Its bytes are what every save that completes must
    // reproduce.
    run->original = BuildDocument(StandardShape());
    ASSERT_EQ(Open(Write(run->original)), ERR_NONE);
    ChangeEverything(doc_);
    run->changed = SeeDocument(doc_);
    ASSERT_EQ(SaveAnnotations(doc_), ERR_NONE);
    // The saved file is read straight after the save, before anything else uses it.
    run->saved = ReadFileBytes(path_);
}

void Annotations::SavesOnceTheFaultIsGone(const SaveRun& run) {
    // A failed save must leave the change flagged, or the retry would write nothing.
    EXPECT_TRUE(HasUnsavedAnnotations(doc_));
    ASSERT_EQ(SaveAnnotations(doc_), ERR_NONE);
    // With faults off, the retry writes exactly the bytes of the undisturbed save.
    EXPECT_EQ(ReadFileBytes(path_), run.saved);
}

TEST_F(Annotations, EveryFailingAllocationOfASaveLeavesTheOldFileOrTheNewOne) {
    SaveRun run;
    ASSERT_NO_FATAL_FAILURE(Baseline(&run));
    const Bytes& original = run.original;
    const Seen& changed = run.changed;
    int failures = 0;
    // The n-th allocation from the save onward is made to fail. Small n fail early in the save,
    // and larger n fail later.
    for (int n = 1; n < 400; ++n) {
        SCOPED_TRACE(n);
        ASSERT_EQ(Open(Write(original)), ERR_NONE);
        ChangeEverything(doc_);
        // The live-block count lets the test require that a save frees everything it allocated,
        // whether it fails or succeeds.
        const int64_t live = PlatLiveBlocks(), count = PlatAllocCount();
        PlatFailAllocAfter(n);
        const ErrorCode err = SaveAnnotations(doc_);
        // Zero is passed before the checks, which allocate themselves.
        PlatFailAllocAfter(0);
        EXPECT_EQ(PlatLiveBlocks(), live);
        // Neither a failed nor a completed save may lose any change held in memory.
        EXPECT_EQ(SeeDocument(doc_), changed) << "memory keeps every change";
        const Bytes now = ReadFileBytes(path_);
        if (err == ERR_NONE) {
            EXPECT_FALSE(HasUnsavedAnnotations(doc_));
            // Without memory to compress, the plain record is stored: the same notes.
            ASSERT_EQ(Open(path_), ERR_NONE);
            EXPECT_EQ(SeeDocument(doc_), changed);
            // A successful save with fewer new allocations than n means later n cannot reach the
            // save, so the loop stops.
            if (PlatAllocCount() - count < n) break;
            continue;
        }
        ++failures;
        // An allocation failure must be reported as ERR_NO_MEMORY, with the old bytes and no
        // pending container changes.
        EXPECT_EQ(err, ERR_NO_MEMORY);
        EXPECT_EQ(now, original);
        EXPECT_FALSE(DocFileHasChanges(file_));
        ASSERT_NO_FATAL_FAILURE(SavesOnceTheFaultIsGone(run));
    }
    // At least five failed saves show that the injected faults did reach the save.
    EXPECT_GE(failures, 5);
}

TEST_F(Annotations, EveryFailingFileOperationOfASaveLeavesTheOldFileOrTheNewOne) {
    SaveRun run;
    ASSERT_NO_FATAL_FAILURE(Baseline(&run));
    const Bytes &original = run.original, &saved = run.saved;
    const Seen& changed = run.changed;
    // Each operation kind is failed in turn at its n-th use. The inner loop for that kind ends at
    // the first save that completes.
    const PlatFileOp ops[] = {PlatFileOp::Open, PlatFileOp::Read,        PlatFileOp::Write, PlatFileOp::Seek,
                              PlatFileOp::SetSize, PlatFileOp::Sync,     PlatFileOp::Rename,
                              PlatFileOp::Permissions, PlatFileOp::Delete};
    int failures = 0;
    for (PlatFileOp op : ops) {
        for (int n = 1; n < 60; ++n) {
            SCOPED_TRACE("op " + std::to_string(int(op)) + " #" + std::to_string(n));
            ASSERT_EQ(Open(Write(original)), ERR_NONE);
            ChangeEverything(doc_);
            // Only the given operation kind fails. PlatResetFaults clears it before the checks.
            PlatFailFileOpAfter(op, n);
            const ErrorCode err = SaveAnnotations(doc_);
            PlatResetFaults();
            const Bytes now = ReadFileBytes(path_);
            // Whichever step failed, the file on disk is whole: the original or the complete new
            // save, never a mix.
            EXPECT_TRUE(now == original || now == saved) << "the old file or the new one, whole";
            EXPECT_EQ(SeeDocument(doc_), changed);
            if (err == ERR_NONE) {
                EXPECT_EQ(now, saved);
                EXPECT_FALSE(HasUnsavedAnnotations(doc_));
                break;
            }
            ++failures;
            // On disk or not, a failed save leaves the change flagged.
            ASSERT_NO_FATAL_FAILURE(SavesOnceTheFaultIsGone(run));
        }
    }
    // Across all nine operation kinds, at least eight failed saves must be seen.
    EXPECT_GE(failures, 8);
}

// Allocation failures while adding leave the store as it was.
TEST_F(Annotations, FailingAllocationsWhileAddingChangeNothing) {
    // Built once, then written to a new temporary file for every n.
    const Bytes original = BuildDocument(StandardShape());
    for (int n = 1; n < 50; ++n) {
        SCOPED_TRACE(n);
        ASSERT_EQ(Open(Write(original)), ERR_NONE);
        // Enough notes that the next one needs new chunks of every kind.
        for (int i = 0; i < 97; ++i) ASSERT_NE(AddNote(doc_, 0, u"", u"n"), 0u);
        const Seen before = SeeDocument(doc_);
        const int64_t count = PlatAllocCount();
        PlatFailAllocAfter(n);
        ErrorCode noteErr = ERR_NONE, markErr = ERR_NONE;
        // A 26000-unit note goes last on page 1, with colour 1, together with a 5000-unit mark.
        const uint32_t note = AddNote(doc_, 1, u"t", std::u16string(26000, u'z'), kPlaceLast, 1, &noteErr);
        const uint32_t mark = AddMark(doc_, kPersonalBookmarkRoot, std::u16string(5000, u'm'), 1, &markErr);
        PlatFailAllocAfter(0);
        // Whether the n-th allocation fell within the two adds. If both adds succeeded, it must
        // not have.
        const bool reached = PlatAllocCount() - count >= n;
        if (note && mark) {
            EXPECT_FALSE(reached);
            break;
        }
        EXPECT_TRUE(noteErr == ERR_NO_MEMORY || markErr == ERR_NO_MEMORY);
        Seen now = SeeDocument(doc_);
        // An add that succeeded before the fault put its item last. Page 2 is empty, so the page-1
        // note is the last comment seen, and the mark is the last bookmark under the root.
        if (note) now.comments.pop_back();
        if (mark) now.bookmarks.pop_back();
        EXPECT_EQ(now, before);
    }
}

// ---- drawing ---------------------------------------------------------------------------------

TEST_F(Annotations, NoteMarksAreDrawnUnlessTheRequestLeavesThemOut) {
    // One 200×100 page with no blocks and a green note at (50, 40).
    const char kDescription[] = R"({
      "pages": [{"width": 200, "height": 100, "blocks": []}],
      "notes": [{"page": 1, "x": 50, "y": 40, "text": "a point", "colour": "#00FF00"}]
    })";
    builder::Description d;
    builder::Model m;
    std::string error;
    ASSERT_TRUE(builder::ParseDescription(kDescription, "notes.json", &d, &error)) << error;
    ASSERT_TRUE(builder::BuildModel(d, &m, &error)) << error;
    Bytes bytes;
    ASSERT_TRUE(builder::WriteDocument(m, &bytes, &error)) << error;
    ASSERT_EQ(Open(Write(bytes)), ERR_NONE);
    // A point note on page 0, drawn as a second mark alongside the description's note.
    ASSERT_NE(AddNote(doc_, 0, u"", u"a note of the whole page"), 0u);
    ErrorCode err = ERR_NONE;
    PageInfo info{};
    Page* page = LoadPage(doc_, 0, &info, &err);
    ASSERT_NE(page, nullptr) << err;
    auto render = [&](int16_t annotations) {
        // Starts all white. The stride 600 is 200 pixels at 3 bytes each, for 24 bits per pixel.
        std::vector<uint8_t> pixels(size_t(200) * 100 * 3, 0xFF);
        RenderRequest r = common::PixelsRequest(pixels.data(), 200, 100, 600, 24);
        r.drawHighlights = annotations;
        EXPECT_EQ(RenderPage(page, &r), ERR_NONE);
        return pixels;
    };
    auto at = [](const std::vector<uint8_t>& p, int x, int y) {
        const size_t i = (size_t(y) * 200 + size_t(x)) * 3;
        // The bytes are stored B, G, R, so they are reversed here to compare as R, G, B.
        return std::array<int, 3>{p[i + 2], p[i + 1], p[i]};  // R, G, B
    };
    // Two renders of the same page: one with annotations drawn and one without.
    const std::vector<uint8_t> with = render(1), without = render(0);
    EXPECT_EQ(at(with, 56, 46), (std::array<int, 3>{0, 255, 0})) << "the green note's mark at its point";
    EXPECT_EQ(at(with, 50, 40), (std::array<int, 3>{0, 0, 0})) << "its border";
    EXPECT_EQ(at(with, 190, 10), (std::array<int, 3>{255, 255, 0})) << "the page note's mark, top right";
    EXPECT_EQ(at(without, 56, 46), (std::array<int, 3>{255, 255, 255}));
    EXPECT_EQ(at(without, 190, 10), (std::array<int, 3>{255, 255, 255}));
    UnloadPage(page);
}

// A highlight made from a search is drawn over its words, found at a point
// inside them, and left out when the request says so.
TEST_F(Annotations, HighlightsAreDrawnOverTheirTextAndFoundAtAPoint) {
    const char kDescription[] = R"({
      "resolution": 96,
      "pages": [{"width": 400, "height": 120, "blocks": [
        {"box": [10, 10, 380, 0], "items": [
          {"type": "text", "size": 20, "paragraphs": ["Plain words then marked words"]}]}]}],
      "notes": [{"page": 1, "x": 5, "y": 100, "text": "keeps the comment record"}]
    })";
    builder::Description d;
    builder::Model m;
    std::string error;
    ASSERT_TRUE(builder::ParseDescription(kDescription, "text.json", &d, &error)) << error;
    ASSERT_TRUE(builder::BuildModel(d, &m, &error)) << error;
    Bytes bytes;
    ASSERT_TRUE(builder::WriteDocument(m, &bytes, &error)) << error;
    ASSERT_EQ(Open(Write(bytes)), ERR_NONE);
    ErrorCode err = ERR_NONE;
    PageInfo info{};
    Page* page = LoadPage(doc_, 0, &info, &err);
    ASSERT_NE(page, nullptr) << err;
    const std::u16string word = u"marked";
    // FindInPage takes a zero-terminated pattern.
    std::vector<uint16_t> pattern(word.begin(), word.end());
    pattern.push_back(0);
    AnchorRange found{kAnchorText, 0, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}};
    ASSERT_EQ(FindInPage(doc_, page, pattern.data(), 0, &found), ERR_NONE);
    ASSERT_EQ(found.valid, 1);
    RangeRect rect{};
    // count passes in room for one rectangle. Exactly one must come back, for a word that lies on
    // a single line.
    uint32_t count = 1;
    ASSERT_EQ(RangeRects(page, false, false, &found, &rect, &count), ERR_NONE);
    ASSERT_EQ(count, 1u);

    CommentFields f{};
    f.commentType = kCommentHighlight;
    f.text = reinterpret_cast<const uint16_t*>(word.data());
    f.textUnits = uint32_t(word.size());
    f.colour = 0x00FFFF;  // cyan: multiplied over white, red goes
    f.anchor = found;
    const uint32_t id = AddComment(doc_, &f, 0, kPlaceLast, &err);
    ASSERT_NE(id, 0u) << err;
    // The centre of the word's rectangle finds the new highlight. A point 20 left of and 5 above
    // its corner finds nothing.
    EXPECT_EQ(CommentAtPoint(page, false, int16_t((rect.left + rect.right) / 2), int16_t((rect.top + rect.bottom) / 2)), id);
    EXPECT_EQ(CommentAtPoint(page, false, int16_t(rect.left - 20), int16_t(rect.top - 5)), 0u);

    const int w = info.width, h = info.height;
    auto render = [&](int16_t annotations) {
        std::vector<uint8_t> pixels(size_t(w) * size_t(h) * 3, 0xFF);
        RenderRequest r{};
        // Scale 128 with the page's own width and height, so the RangeRects rectangle is compared
        // directly in pixel coordinates.
        r.scale = 128;
        r.right = int16_t(w);
        r.bottom = int16_t(h);
        r.pixels = pixels.data();
        r.stride = int16_t(w * 3);
        r.bitsPerPixel = 24;
        r.drawHighlights = annotations;
        EXPECT_EQ(RenderPage(page, &r), ERR_NONE);
        return pixels;
    };
    const std::vector<uint8_t> with = render(1), without = render(0);
    int tinted = 0, outside = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t i = (size_t(y) * size_t(w) + size_t(x)) * 3;
            const bool inRect = x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom;
            // Tinted means the red byte dropped from 255 to 0 under the highlight while blue
            // stayed 255.
            const bool cyan = with[i + 2] == 0 && without[i + 2] == 255 && with[i] == 255;  // B, G, R
            if (cyan && inRect) ++tinted;
            if (!inRect && with[i] != without[i]) ++outside;
        }
    // More than a third of the rectangle must turn cyan. The glyphs themselves are not white, so
    // not all of it can.
    EXPECT_GT(tinted, (rect.right - rect.left) * (rect.bottom - rect.top) / 3) << "white under the words turns cyan";
    // Outside the highlight only the note mark differs.
    EXPECT_LE(outside, 12 * 12);
    // The page was loaded by this test, so the test releases it before the fixture closes the
    // document.
    UnloadPage(page);
}

}  // namespace
}  // namespace tvl
