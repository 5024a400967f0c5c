// Bookmarks, notes and highlights in the viewer: the view's Add Bookmark, Add
// Note and Undo, the Bookmarks and Comments panels and their failures, the
// save prompt, and what a save puts into the file for the next open.
#include "view_fixture.h"

#include "app/resource.h"
#include "dialogs/bookmarkname.h"
#include "dialogs/dialoganswer.h"
#include "dialogs/noteeditor.h"
#include "dialogs/smalldialogs.h"
#include "panels/annotpanels.h"
#include "panels/bookmarkspanel.h"
#include "panels/commentspanel.h"
#include "services/annotservices.h"
#include "services/textservices.h"

#include <QFileDevice>
#include <QFileInfo>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTreeWidget>

#include <functional>

using namespace viewtest;

namespace {

const char* kAnnotatedJson = R"({"resolution": 112, "pages": [
    {"width": 560, "height": 800, "blocks": [{"box": [40, 40, 480, 0], "items": [
        {"type": "text", "size": 14, "paragraphs": ["The first page tells of rivers and mountains."]}]}]},
    {"width": 560, "height": 800, "blocks": [{"box": [40, 40, 480, 0], "items": [
        {"type": "text", "size": 14, "paragraphs": ["The second page tells of lakes."]}]}]},
    {"width": 560, "height": 800, "blocks": [{"box": [40, 40, 480, 0], "items": [
        {"type": "text", "size": 14, "paragraphs": ["The third page is the end."]}]}]}],
  "bookmarks": [{"name": "Part One", "page": 1, "children": [{"name": "Chapter A", "page": 2,
                 "children": [{"name": "Section 1", "page": 3}]}]},
                {"name": "Part Two", "page": 3}],
  "personalBookmarks": [{"name": "Trip", "page": 1, "children": [{"name": "Stop", "page": 2}]}],
  "notes": [{"page": 1, "x": 300, "y": 400, "text": "Early note", "created": 100},
            {"page": 2, "x": 300, "y": 400, "text": "Second page note", "created": 300}],
  "highlights": [{"page": 1, "block": 0, "match": "rivers", "created": 200}]})";

// Turns a pointer and a count of UTF-16 units into a QString; a null pointer gives a null QString,
// which callers use to tell "no such comment" apart from empty text.
QString Text(const uint16_t* units, uint32_t count) {
    return units ? QString::fromUtf16(reinterpret_cast<const char16_t*>(units), qsizetype(count)) : QString();
}

// Each test gets a fresh temporary folder holding Trips.tvl, built from kAnnotatedJson, and a new
// ViewApp rooted there, so nothing a test saves or deletes reaches another test.
class AnnotViewTest : public ::testing::Test {
protected:
    // The document file must exist before the app is created, and the dialog hook is installed
    // last so every dialog a test triggers goes through the lambda below.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath("Trips.tvl");
        ASSERT_TRUE(MakeDocument(kAnnotatedJson, path));
        app = std::make_unique<ViewApp>(dir.path());
        // The dialogs answer as `name`, `note` and `colour` say; a null
        // answer is Cancel.
        SetDialogAnswer([this](QDialog* d) {
            // Counts every dialog, cancelled ones too, so a test can prove that a refused command
            // opened none.
            ++dialogs;
            if (auto* n = qobject_cast<CBookmarkNameDlg*>(d)) {
                // Keeps the text the dialog was opened with before it is overwritten; the Add
                // Bookmark test uses it to see the default name "Untitled".
                proposed = n->m_name;
                // Only a null QString cancels: QStringLiteral("") is empty but not null, so it is
                // still sent with OK, which the rename test relies on.
                if (name.isNull())
                    return IDCANCEL;
                n->m_name = name;
                return IDOK;
            }
            if (auto* e = qobject_cast<CNoteEditDlg*>(d)) {
                proposed = e->m_text;
                if (note.isNull())
                    return IDCANCEL;
                e->m_text = note;
                return IDOK;
            }
            // The colour dialog is always confirmed with colourRef.
            if (auto* c = qobject_cast<CColorDlg*>(d)) {
                c->m_color = colourRef;
                return IDOK;
            }
            // Any other dialog type is cancelled.
            return IDCANCEL;
        });
    }
    // The hook is cleared before the app is destroyed, so a dialog raised during shutdown no
    // longer calls into this fixture's lambda.
    void TearDown() override {
        SetDialogAnswer(nullptr);
        app.reset();
    }
    // Null while no document is open, for example after a Close.
    tvl::Document* Engine() const { return app->doc() ? app->doc()->document : nullptr; }
    CBookmarksPanel* Bookmarks() const { return BookmarksPanelOf(app->frame()); }
    CCommentsPanel* Comments() const { return CommentsPanelOf(app->frame()); }
    // The ids of the comments on a page, in chain order.
    std::vector<uint32_t> PageComments(int page) const {
        // The first call asks for the page's first comment and each later call asks for the one
        // after id; the loop stops at a zero id, and the cap of 100 ends it even if the chain
        // never reaches zero.
        std::vector<uint32_t> ids;
        for (uint32_t id = tvl::CommentOnPage(Engine(), 1, uint16_t(page), 0); id && ids.size() < 100;
             id = tvl::CommentOnPage(Engine(), 2, uint16_t(page), id))
            ids.push_back(id);
        return ids;
    }
    // Gives a null QString when the engine reports any error, so a deleted comment reads as null.
    QString CommentText(uint32_t id) const {
        tvl::CommentFields f{};
        return tvl::GetComment(Engine(), id, &f) == tvl::ERR_NONE ? Text(f.text, f.textUnits) : QString();
    }
    // Looks up a personal bookmark by its exact name and returns its id, or 0 when there is none,
    // which the tests check with ASSERT_NE.
    uint32_t Personal(const char16_t* n) const {
        const QString s = QString::fromUtf16(n);
        return tvl::FindPersonalBookmark(Engine(), reinterpret_cast<const uint16_t*>(s.utf16()), uint32_t(s.size()));
    }

    QTemporaryDir dir;
    QString path;
    std::unique_ptr<ViewApp> app;
    QString name, note, proposed;
    // The middle byte is green whether the value is read as 0x00RRGGBB or 0x00BBGGRR, so the
    // colour check passes in either byte order.
    uint32_t colourRef = 0x0000FF00;  // green
    int dialogs = 0;
};

// ---- the view's commands -----------------------------------------------------------------

TEST_F(AnnotViewTest, AddNoteAttachesToThePageAndUndoRemovesItUntilAnotherCommand) {
    ASSERT_TRUE(app->Open(path));
    // Page indexes are zero-based: 2 is the third page. The note's anchor below reports the same
    // index.
    app->view()->GoToPage(2);
    note = QStringLiteral("Look here");
    ASSERT_TRUE(app->Command(ID_EDIT_ADD_NOTE));
    std::vector<uint32_t> onPage = PageComments(2);
    ASSERT_EQ(onPage.size(), 1u);
    tvl::CommentFields f{};
    ASSERT_EQ(tvl::GetComment(Engine(), onPage[0], &f), tvl::ERR_NONE);
    EXPECT_EQ(Text(f.text, f.textUnits), note);
    // Notes are stored as type 2 and highlights as type 1, as the rest of these tests check.
    EXPECT_EQ(f.commentType, 2);
    // The note gets this colour, not colourRef, which shows that adding a note does not go through
    // the colour dialog.
    EXPECT_EQ(f.colour, 0x00FFFF00u);
    EXPECT_EQ(f.anchor.start.page, 2);
    // An unset x means the note belongs to the whole page, not to a point; its mark is then drawn
    // in the page's corner.
    EXPECT_EQ(f.anchor.start.x, tvl::kAnchorUnset);
    EXPECT_TRUE(app->frame()->Action(ID_EDIT_UNDO)->isEnabled());
    ASSERT_TRUE(app->Command(ID_EDIT_UNDO));
    EXPECT_TRUE(PageComments(2).empty());
    // Only one step can be undone: once the note is removed, Undo is greyed out.
    EXPECT_FALSE(app->frame()->Action(ID_EDIT_UNDO)->isEnabled());

    // Another command in between: Undo is no longer offered, the note stays.
    ASSERT_TRUE(app->Command(ID_EDIT_ADD_NOTE));
    // Any other command, here a page change, takes the Undo offer away, and the note it would have
    // removed stays.
    ASSERT_TRUE(app->Command(ID_VIEW_PREV_PAGE));
    EXPECT_FALSE(app->frame()->Action(ID_EDIT_UNDO)->isEnabled());
    EXPECT_EQ(PageComments(2).size(), 1u);
    // Cancel adds nothing.
    note = QString();
    // The view is now on page index 1, which holds only "Second page note", so a count of 1 proves
    // the cancelled dialog added nothing.
    ASSERT_TRUE(app->Command(ID_EDIT_ADD_NOTE));
    EXPECT_EQ(PageComments(1).size(), 1u);
}

TEST_F(AnnotViewTest, AddBookmarkKeepsThePlaceShownUnderPersonal) {
    ASSERT_TRUE(app->Open(path));
    app->view()->GoToPage(1);
    // The padding and line break must be trimmed, since the lookup below searches for plain
    // "Lakes".
    name = QStringLiteral("  Lakes \r\n");
    ASSERT_TRUE(app->Command(ID_EDIT_ADD_BOOKMARK));
    EXPECT_EQ(proposed, QStringLiteral("Untitled"));
    const uint32_t id = Personal(u"Lakes");
    ASSERT_NE(id, 0u);
    tvl::BookmarkFields f{};
    ASSERT_EQ(tvl::GetBookmark(Engine(), int32_t(id), &f), tvl::ERR_NONE);
    // The bookmark records the area anchor on the shown page, the view mode and the zoom; -1
    // stands for Whole Page.
    EXPECT_EQ(f.linkType, 2);
    EXPECT_EQ(f.anchor.kind, tvl::kAnchorArea);
    EXPECT_EQ(f.anchor.start.page, 1);
    EXPECT_EQ(f.viewMode, 1);
    EXPECT_EQ(f.zoom, -1);  // Whole Page
    EXPECT_EQ(f.parent, 0x02000000u);
    // The last child of the personal root.
    EXPECT_EQ(tvl::BookmarkLink(Engine(), 5, Personal(u"Trip")), id);

    // Going there from another page, zoomed: back to page 2, whole.
    app->view()->GoToPage(0);
    // Picks one zoom command so the view is no longer in Whole Page; GoToBookmark must then bring
    // that mode back.
    app->Command(ID_ZOOM_FIRST + 10);
    app->view()->GoToBookmark(id);
    // Page index 1 is the "page 2" of the comment above.
    EXPECT_EQ(app->doc()->pageIndex, 1);
    EXPECT_EQ(app->view()->DisplayMode(), CViewMain::kModeWholePage);
}

TEST_F(AnnotViewTest, ADocumentThatCannotKeepAChangeSaysSoBeforeAnyDialog) {
    // Read-only file (a user for whom the permission counts).
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadUser));
    note = name = QStringLiteral("x");
    if (!QFileInfo(path).isWritable()) {
        ASSERT_TRUE(app->Open(path));
        for (int command : {ID_EDIT_ADD_NOTE, ID_EDIT_ADD_BOOKMARK}) {
            // shown collects each message box the app shows; clearing it first lets the count
            // below see only this command's message.
            app->shown.clear();
            ASSERT_TRUE(app->Command(command));
            ASSERT_EQ(app->shown.size(), 1u) << command;
            EXPECT_EQ(app->shown[0].text, LoadStringRes(IDS_READ_ONLY)) << command;
        }
        // The refusal comes before any name or note dialog is opened.
        EXPECT_EQ(dialogs, 0);
        // Closes the read-only document so the plain one can be opened next.
        app->Command(ID_FILE_CLOSE);
    }

    // A document without annotation records.
    const QString plain = dir.filePath("Plain.tvl");
    ASSERT_TRUE(MakeDocument(PagesJson(2, 300, 400), plain));
    ASSERT_TRUE(app->Open(plain));
    // Each command paired with the message that explains why it cannot work on a document without
    // annotation records.
    const std::pair<int, unsigned> cases[] = {{ID_EDIT_ADD_NOTE, IDS_NO_NOTES}, {ID_EDIT_ADD_BOOKMARK, IDS_NO_BOOKMARKS}};
    for (auto [command, text] : cases) {
        app->shown.clear();
        ASSERT_TRUE(app->Command(command));
        ASSERT_EQ(app->shown.size(), 1u) << command;
        EXPECT_EQ(app->shown[0].text, LoadStringRes(text)) << command;
    }
    EXPECT_EQ(dialogs, 0);
    // Refused commands leave the document unmodified, so closing it later would not ask about
    // saving.
    EXPECT_FALSE(app->doc()->IsModified());
}

TEST_F(AnnotViewTest, TheCommentMenuEditsRecoloursAndDeletesTheCommentUnderThePointer) {
    ASSERT_TRUE(app->Open(path));
    CViewMain* v = app->view();
    note = QStringLiteral("Page note");
    ASSERT_TRUE(app->Command(ID_EDIT_ADD_NOTE));
    // A note of the page has its mark in the page's top right corner; a
    // note at a point, at its point.
    const ViewLayout L = v->CurrentLayout();
    // The corner point is 8 pixels in from the right edge and 8 down from the top of the page
    // shown.
    const uint32_t noteId = v->CommentAtViewportPoint(QPoint(L.originX + L.width - 8, L.originY + 8));
    ASSERT_NE(noteId, 0u);
    EXPECT_EQ(CommentText(noteId), note);
    // Page units become viewport pixels as origin + units * scale / 128; with a scale of 128, the
    // note at (300, 400) lands at origin + (300, 400), and the extra 4 pixels land inside its
    // mark.
    const uint32_t early = v->CommentAtViewportPoint(
        QPoint(L.originX + L.scale * 300 / 128 + 4, L.originY + L.scale * 400 / 128 + 4));
    EXPECT_EQ(CommentText(early), QStringLiteral("Early note"));
    // The bottom-left corner of page 0 has no comment, so the lookup gives 0.
    EXPECT_EQ(v->CommentAtViewportPoint(QPoint(L.originX + 4, L.originY + L.height - 4)), 0u);
    v->SetCurrentComment(noteId);
    // The menu is built for the current comment, so it must be fetched after SetCurrentComment.
    QMenu* menu = v->CommentMenu();
    // Finds an action by its command id in the action's data; a missing action counts as disabled.
    auto enabled = [menu](int id) {
        for (QAction* a : menu->actions())
            if (a->data().toInt() == id)
                return a->isEnabled();
        return false;
    };
    EXPECT_TRUE(enabled(ID_COMMENT_EDIT));
    EXPECT_TRUE(enabled(ID_COMMENT_DELETE));
    EXPECT_FALSE(enabled(ID_COMMENT_COLOR));  // a note has no colour to choose

    note = QStringLiteral("Edited note");
    // Opens the note dialog, which the fixture answers with the new note text.
    v->EditCurrentComment();
    EXPECT_EQ(CommentText(noteId), note);

    // The highlight over "rivers".
    uint32_t highlight = 0;
    // Picks the highlight out of page 0's chain by its type, since the page also holds notes.
    for (uint32_t id : PageComments(0)) {
        tvl::CommentFields f{};
        if (tvl::GetComment(Engine(), id, &f) == tvl::ERR_NONE && f.commentType == 1)
            highlight = id;
    }
    ASSERT_NE(highlight, 0u);
    v->SetCurrentComment(highlight);
    // The menu held may still be the one built for the note; if it says no, the comma expression
    // rebuilds it for the highlight and checks again.
    EXPECT_TRUE(enabled(ID_COMMENT_COLOR) || (v->CommentMenu(), enabled(ID_COMMENT_COLOR)));
    v->ColorCurrentComment();
    tvl::CommentFields f{};
    ASSERT_EQ(tvl::GetComment(Engine(), highlight, &f), tvl::ERR_NONE);
    EXPECT_EQ(f.colour, 0x0000FF00u);  // green both ways round

    // The delete asks first: No keeps the highlight, and Yes removes it, after which GetComment
    // fails.
    app->answer = IDNO;
    v->DeleteCurrentComment();
    EXPECT_EQ(tvl::GetComment(Engine(), highlight, &f), tvl::ERR_NONE);
    app->answer = IDYES;
    v->DeleteCurrentComment();
    EXPECT_NE(tvl::GetComment(Engine(), highlight, &f), tvl::ERR_NONE);
}

// ---- the save prompt and saving ----------------------------------------------------------

TEST_F(AnnotViewTest, CloseOrAHandOverWithUnsavedNotesAsksAndCancelKeepsEverything) {
    ASSERT_TRUE(app->Open(path));
    note = QStringLiteral("Not saved yet");
    ASSERT_TRUE(app->Command(ID_EDIT_ADD_NOTE));
    // The view starts on page 0, and the new note is appended after that page's existing comments,
    // so it is last in the chain.
    const uint32_t id = PageComments(0).back();
    const QString other = dir.filePath("Other.tvl");
    ASSERT_TRUE(MakeDocument(PagesJson(1, 300, 400), other));
    // Two ways of leaving the document, closing it and handing the app another file, must both
    // raise the same save prompt.
    const std::function<void()> ways[] = {[this] { app->Command(ID_FILE_CLOSE); },
                                          [this, other] { app->app.HandOver(other); }};
    for (const auto& way : ways) {
        app->shown.clear();
        // Cancel on the save prompt must keep the document open, unsaved and still modified.
        app->answer = IDCANCEL;
        way();
        // Runs pending events so that anything either way posted has happened before the checks.
        Settle();
        ASSERT_EQ(app->shown.size(), 1u);
        // The prompt names the document by its file name without the extension.
        EXPECT_EQ(app->shown[0].text, QStringLiteral("Save changes to Trips?"));
        ASSERT_TRUE(app->doc());
        EXPECT_EQ(app->doc()->GetPathName(), path);
        EXPECT_EQ(CommentText(id), note);
        EXPECT_TRUE(app->doc()->IsModified());
    }
    // No: closes without writing.
    const QByteArray before = [this] {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    app->answer = IDNO;
    app->Command(ID_FILE_CLOSE);
    EXPECT_FALSE(app->doc());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
}

TEST_F(AnnotViewTest, NotesHighlightsAndBookmarksAddedInTheViewerComeBackAfterSaveAndReopen) {
    ASSERT_TRUE(app->Open(path));
    app->view()->GoToPage(1);
    // The accented letters check that text outside ASCII survives the save and reopen as UTF-16.
    note = QStringLiteral("A note \u00E9t\u00E9 kept");
    ASSERT_TRUE(app->Command(ID_EDIT_ADD_NOTE));
    name = QStringLiteral("Kept bookmark");
    ASSERT_TRUE(app->Command(ID_EDIT_ADD_BOOKMARK));
    // A highlight over "lakes", as the highlighter makes it.
    tvl::AnchorRange range{};
    range.kind = tvl::kAnchorText;
    range.start.page = range.end.page = 1;
    const QString word = QStringLiteral("lakes");
    std::u16string pattern(reinterpret_cast<const char16_t*>(word.utf16()), size_t(word.size()));
    // The pattern is passed without a length, so it gets a terminating zero.
    pattern.push_back(0);
    ASSERT_EQ(tvl::FindInPage(Engine(), app->doc()->page, reinterpret_cast<const uint16_t*>(pattern.c_str()), 0, &range),
              tvl::ERR_NONE);
    // The search must have found the word, or the anchor would be meaningless.
    ASSERT_EQ(range.valid, 1);
    tvl::CommentFields h{};
    h.commentType = 1;
    h.text = reinterpret_cast<const uint16_t*>(word.utf16());
    h.textUnits = uint32_t(word.size());
    h.colour = 0x0000FFFF;
    h.created = 1234;
    h.anchor = range;
    // The comment is added straight to the engine on page 1, last in the chain, as the highlighter
    // would do.
    ASSERT_NE(tvl::AddComment(Engine(), &h, 1, tvl::kPlaceLast, nullptr), 0u);
    // The engine was changed behind the view's back, so the view is told to refresh.
    app->view()->AnnotationsChanged();

    app->shown.clear();
    ASSERT_TRUE(app->Command(ID_FILE_SAVE));
    // A successful save shows no message and clears the modified flag.
    EXPECT_TRUE(app->shown.empty());
    EXPECT_FALSE(app->doc()->IsModified());
    app->Command(ID_FILE_CLOSE);
    // Close asks nothing because the save left nothing unsaved.
    EXPECT_TRUE(app->shown.empty());  // nothing left to ask about
    ASSERT_FALSE(app->doc());

    ASSERT_TRUE(app->Open(path));
    bool sawNote = false, sawHighlight = false;
    // The highlight must return with the same text, colour and glyph range, not just as some
    // type-1 comment.
    for (uint32_t id : PageComments(1)) {
        tvl::CommentFields f{};
        ASSERT_EQ(tvl::GetComment(Engine(), id, &f), tvl::ERR_NONE);
        if (f.commentType == 2 && Text(f.text, f.textUnits) == note)
            sawNote = true;
        if (f.commentType == 1 && Text(f.text, f.textUnits) == word && f.anchor.kind == tvl::kAnchorText &&
            f.anchor.start.block == range.start.block && f.anchor.start.glyph == range.start.glyph &&
            f.anchor.end.glyph == range.end.glyph && f.colour == 0x0000FFFFu)
            sawHighlight = true;
    }
    EXPECT_TRUE(sawNote);
    EXPECT_TRUE(sawHighlight);
    const uint32_t kept = Personal(u"Kept bookmark");
    ASSERT_NE(kept, 0u);
    tvl::BookmarkFields b{};
    ASSERT_EQ(tvl::GetBookmark(Engine(), int32_t(kept), &b), tvl::ERR_NONE);
    EXPECT_EQ(b.anchor.start.page, 1);
    // The old ones are all still there.
    EXPECT_NE(Personal(u"Trip"), 0u);
    EXPECT_NE(Personal(u"Stop"), 0u);
    // Page 0 still has the file's note and its "rivers" highlight.
    EXPECT_EQ(PageComments(0).size(), 2u);
    // And the panels list them.
    app->Command(ID_VIEW_COMMENTS);
    // Three comments from the file plus the note and highlight added above; bookmarks are not
    // listed in this panel.
    EXPECT_EQ(Comments()->EntryCount(), 5);
}

// ---- the Bookmarks panel -----------------------------------------------------------------

TEST_F(AnnotViewTest, BookmarksPanelShowsBothTreesAndRemembersBeingShown) {
    ASSERT_TRUE(app->Open(path));
    // The panel starts hidden in a fresh app.
    ASSERT_FALSE(Bookmarks()->isVisible());
    app->Command(ID_VIEW_BOOKMARKS);
    ASSERT_TRUE(Bookmarks()->isVisible());
    EXPECT_TRUE(app->frame()->Action(ID_VIEW_BOOKMARKS)->isChecked());
    QTreeWidgetItem* personal = Bookmarks()->PersonalItem();
    QTreeWidgetItem* document = Bookmarks()->DocumentItem();
    EXPECT_EQ(personal->text(0), QStringLiteral("Personal"));
    EXPECT_EQ(document->text(0), QStringLiteral("Document"));
    // Only top-level entries count: Part One and Part Two, with Chapter A nested under Part One.
    ASSERT_EQ(document->childCount(), 2);
    EXPECT_EQ(document->child(0)->text(0), QStringLiteral("Part One"));
    ASSERT_EQ(personal->childCount(), 1);
    EXPECT_EQ(personal->child(0)->text(0), QStringLiteral("Trip"));

    // Go To without a bookmark chosen; then with one.
    app->shown.clear();
    // The Personal root is not a bookmark, so Go To only asks for one to be chosen.
    Bookmarks()->Tree()->setCurrentItem(personal);
    Bookmarks()->OnGoTo();
    ASSERT_EQ(app->shown.size(), 1u);
    EXPECT_EQ(app->shown[0].text, LoadStringRes(IDS_SELECT_BOOKMARK));
    // Part Two points to page 3 in the file, which is page index 2 in the view.
    Bookmarks()->Tree()->setCurrentItem(document->child(1));
    Bookmarks()->OnGoTo();
    EXPECT_EQ(app->doc()->pageIndex, 2);
    // Rename and Delete are only for the reader's own.
    auto enabled = [this](int id) {
        for (QAction* a : Bookmarks()->OptionsMenu()->actions())
            if (a->data().toInt() == id)
                return a->isEnabled();
        return false;
    };
    // A document bookmark is selected, so Rename and Delete are off while Add stays on.
    EXPECT_FALSE(enabled(ID_BOOKMARK_RENAME));
    EXPECT_FALSE(enabled(ID_COMMENT_DELETE));
    EXPECT_TRUE(enabled(ID_PANEL_ADD));

    // Closed with its document, back with the next; shown across a restart.
    app->Command(ID_FILE_CLOSE);
    // The panel hides while no document is open and comes back with the next one; its shown state
    // is also saved in the settings.
    EXPECT_FALSE(Bookmarks()->isVisible());
    ASSERT_TRUE(app->Open(path));
    EXPECT_TRUE(Bookmarks()->isVisible());
    EXPECT_TRUE(PanelRememberedShown(QStringLiteral("BookmarksPanel")));
    // Hiding it by command clears the saved state too.
    app->Command(ID_VIEW_BOOKMARKS);
    EXPECT_FALSE(Bookmarks()->isVisible());
    EXPECT_FALSE(PanelRememberedShown(QStringLiteral("BookmarksPanel")));
}

TEST_F(AnnotViewTest, ABookmarkAddedInsideANestedOneIsReselectedAndAddAlwaysSelectsTheNewOne) {
    ASSERT_TRUE(app->Open(path));
    app->Command(ID_VIEW_BOOKMARKS);
    const uint32_t stop = Personal(u"Stop");
    ASSERT_NE(stop, 0u);
    // A bookmark two levels down, as a file may hold it.
    const QString inner = QStringLiteral("Inner");
    // Stop's fields are copied and only the name replaced, so Inner keeps Stop's anchor and
    // becomes Trip > Stop > Inner.
    tvl::BookmarkFields f{};
    ASSERT_EQ(tvl::GetBookmark(Engine(), int32_t(stop), &f), tvl::ERR_NONE);
    f.name = reinterpret_cast<const uint16_t*>(inner.utf16());
    f.nameUnits = uint32_t(inner.size());
    const uint32_t innerId = tvl::AddBookmark(Engine(), &f, int32_t(stop), tvl::kPlaceLast, nullptr);
    ASSERT_NE(innerId, 0u);
    // The bookmark was added straight to the engine, so the view is told to refresh the panel.
    app->view()->AnnotationsChanged();
    ASSERT_TRUE(Bookmarks()->SelectBookmark(innerId));
    // Closed and opened again: the same one is selected, its folders open.
    app->Command(ID_VIEW_BOOKMARKS);
    app->Command(ID_VIEW_BOOKMARKS);
    Bookmarks()->Reload();
    EXPECT_EQ(Bookmarks()->SelectedBookmark(), innerId);
    ASSERT_TRUE(Bookmarks()->Tree()->currentItem());
    EXPECT_EQ(Bookmarks()->Tree()->currentItem()->text(0), inner);
    EXPECT_TRUE(Bookmarks()->Tree()->currentItem()->parent()->isExpanded());

    // Add... with the nested one selected: the new one is selected, under
    // Personal, sorted among its neighbours.
    name = QStringLiteral("Museum");
    // Even with a nested bookmark selected, Add puts the new one directly under Personal, sorted
    // by name: "Museum" before "Trip".
    Bookmarks()->OnAdd();
    const uint32_t museum = Personal(u"Museum");
    ASSERT_NE(museum, 0u);
    EXPECT_EQ(Bookmarks()->SelectedBookmark(), museum);
    QTreeWidgetItem* personal = Bookmarks()->PersonalItem();
    ASSERT_EQ(personal->childCount(), 2);
    EXPECT_EQ(personal->child(0)->text(0), QStringLiteral("Museum"));
    EXPECT_EQ(personal->child(1)->text(0), QStringLiteral("Trip"));
}

TEST_F(AnnotViewTest, BookmarksPanelRenamesAndDeletesAndAFailedDeleteKeepsTheItem) {
    ASSERT_TRUE(app->Open(path));
    app->Command(ID_VIEW_BOOKMARKS);
    const uint32_t trip = Personal(u"Trip");
    ASSERT_TRUE(Bookmarks()->SelectBookmark(trip));
    name = QStringLiteral("Voyage");
    Bookmarks()->OnRename();
    EXPECT_EQ(Personal(u"Voyage"), trip);
    EXPECT_EQ(Bookmarks()->Tree()->currentItem()->text(0), QStringLiteral("Voyage"));
    // A null name would cancel; the empty string that follows is confirmed with OK, and the rename
    // must still keep "Voyage".
    name = QString();  // an empty name changes nothing
    name = QStringLiteral("");
    Bookmarks()->OnRename();
    EXPECT_EQ(Personal(u"Voyage"), trip);

    // Deleted behind the panel's back: the engine refuses, the item stays.
    const uint32_t stop = Personal(u"Stop");
    ASSERT_TRUE(Bookmarks()->SelectBookmark(stop));
    // The engine deletes Stop first, so the panel still shows an item the engine no longer has.
    ASSERT_EQ(tvl::DeleteBookmark(Engine(), stop), tvl::ERR_NONE);
    app->answer = IDYES;
    app->shown.clear();
    Bookmarks()->OnDelete();
    // The confirmation comes first, then the message that the delete failed.
    ASSERT_EQ(app->shown.size(), 2u);  // the question, then the failure
    EXPECT_EQ(app->shown[0].text, LoadStringRes(IDS_DELETE_BOOKMARK));
    ASSERT_TRUE(Bookmarks()->Tree()->currentItem());
    EXPECT_EQ(Bookmarks()->Tree()->currentItem()->text(0), QStringLiteral("Stop"));

    // A real delete takes the subtree; "Personal" then has nothing to open.
    Bookmarks()->Reload();
    ASSERT_TRUE(Bookmarks()->SelectBookmark(trip));
    // No keeps the bookmark; Yes then removes Voyage together with anything under it.
    app->answer = IDNO;
    Bookmarks()->OnDelete();
    EXPECT_EQ(Personal(u"Voyage"), trip);
    app->answer = IDYES;
    Bookmarks()->OnDelete();
    EXPECT_EQ(Personal(u"Voyage"), 0u);
    EXPECT_EQ(Bookmarks()->PersonalItem()->childCount(), 0);
    // With no children left, Personal shows no expand indicator.
    EXPECT_EQ(Bookmarks()->PersonalItem()->childIndicatorPolicy(), QTreeWidgetItem::DontShowIndicatorWhenChildless);
    EXPECT_TRUE(app->doc()->IsModified());
}

TEST_F(AnnotViewTest, ACyclicBookmarkFileFillsTheTreeAndFinishes) {
    const QString cyclic = dir.filePath("Cyclic.tvl");
    // The model hook rewrites the bookmark links after parsing, so the file holds child and
    // sibling loops that the panel must not follow forever.
    ASSERT_TRUE(MakeDocument(kAnnotatedJson, cyclic, [](tvl::builder::Model& m) {
        // Entries: 0 root, 1 Part One, 2 Chapter A, 3 Section 1, 4 Part Two.
        ASSERT_EQ(m.bookmarks.size(), 5u);
        m.bookmarks[3].firstChild = 1;   // Section 1's child is Part One again
        m.bookmarks[4].nextSibling = 1;  // and Part Two's next sibling too
        m.bookmarks[2].nextSibling = 2;  // Chapter A follows itself
    }));
    ASSERT_TRUE(app->Open(cyclic));
    app->Command(ID_VIEW_BOOKMARKS);
    QTreeWidgetItem* document = Bookmarks()->DocumentItem();
    // Part Two's next sibling points back to Part One, yet the panel still lists only the two
    // top-level items.
    EXPECT_EQ(document->childCount(), 2);
    // Open everything there is to open, as far as it goes.
    int items = 0;
    // Expands items recursively; ASSERT_LT stops a branch that keeps going deeper than 10 levels,
    // and items counts every child visited.
    std::function<void(QTreeWidgetItem*, int)> open = [&](QTreeWidgetItem* item, int depth) {
        ASSERT_LT(depth, 10);
        item->setExpanded(true);
        for (int i = 0; i < item->childCount(); ++i, ++items)
            open(item->child(i), depth + 1);
    };
    open(document, 0);
    EXPECT_LE(items, 10);
    // Selecting one inside the loop finishes as well.
    const uint32_t section = 0x01000000u | 3;
    Bookmarks()->SelectBookmark(section);
    // Neither call is checked: the test passes if both return despite the loop.
    Bookmarks()->Reload(section);
}

// ---- the Comments panel ------------------------------------------------------------------

TEST_F(AnnotViewTest, CommentsAreListedByPageThenTimeAndStartOnTheViewsPage) {
    ASSERT_TRUE(app->Open(path));
    // The panel opens with the comment on the view's page selected, here page index 1.
    app->view()->GoToPage(1);
    app->Command(ID_VIEW_COMMENTS);
    ASSERT_TRUE(Comments()->isVisible());
    // Sorted by page, then by creation time: page 1 note (100), highlight (200), then the page 2
    // note (300).
    ASSERT_EQ(Comments()->EntryCount(), 3);
    EXPECT_EQ(Comments()->EntryText(0), QStringLiteral("Early note"));  // page 1, time 100
    EXPECT_EQ(Comments()->EntryText(1), QStringLiteral("rivers"));      // page 1, time 200
    EXPECT_EQ(Comments()->EntryText(2), QStringLiteral("Second page note"));
    // Entry 2 is the only comment on page index 1, the page the view shows.
    EXPECT_EQ(Comments()->SelectedComment(), Comments()->EntryId(2));  // the view's page

    // Go To shows the comment's page.
    ASSERT_TRUE(Comments()->SelectComment(Comments()->EntryId(0)));
    Comments()->OnGoTo();
    EXPECT_EQ(app->doc()->pageIndex, 0);
    // Add... puts a note on the page shown, last of that page.
    note = QStringLiteral("Added from the panel");
    // The new note goes on page 0, now shown, after that page's two comments, so the order becomes
    // Early note, rivers, the new note, Second page note.
    Comments()->OnAdd();
    ASSERT_EQ(Comments()->EntryCount(), 4);
    EXPECT_EQ(Comments()->EntryText(2), note);
    EXPECT_EQ(Comments()->SelectedComment(), Comments()->EntryId(2));
    // Color... only for highlights.
    auto enabled = [this](int id) {
        for (QAction* a : Comments()->OptionsMenu()->actions())
            if (a->data().toInt() == id)
                return a->isEnabled();
        return false;
    };
    // The new note is selected, so Color is off until the highlight at entry 1 is chosen.
    EXPECT_FALSE(enabled(ID_COMMENT_COLOR));
    Comments()->SelectComment(Comments()->EntryId(1));
    EXPECT_TRUE(enabled(ID_COMMENT_COLOR));

    // A comment made elsewhere (as the highlighter does) is listed once the
    // view updates.
    const QString text = QStringLiteral("elsewhere");
    tvl::CommentFields f{};
    f.commentType = 2;
    f.text = reinterpret_cast<const uint16_t*>(text.utf16());
    f.textUnits = uint32_t(text.size());
    // Its time of 50 is the earliest, but it is on the third page, so page order puts it fifth,
    // after all the others.
    f.created = 50;
    f.anchor.kind = tvl::kAnchorArea;
    f.anchor.start.x = f.anchor.start.y = 10;
    ASSERT_NE(tvl::AddComment(Engine(), &f, 2, tvl::kPlaceLast, nullptr), 0u);
    // The relayout update is what makes the panel reload and list the new comment.
    app->view()->Update(CViewMain::kHintRelayout);
    ASSERT_EQ(Comments()->EntryCount(), 5);
    EXPECT_EQ(Comments()->EntryText(4), text);  // the third page comes last
}

TEST_F(AnnotViewTest, DeletingTheLastCommentSelectsThePreviousOneAndAFailedDeleteKeepsTheEntry) {
    ASSERT_TRUE(app->Open(path));
    app->Command(ID_VIEW_COMMENTS);
    ASSERT_EQ(Comments()->EntryCount(), 3);
    const uint32_t last = Comments()->EntryId(2), before = Comments()->EntryId(1);
    Comments()->SelectComment(last);
    app->answer = IDYES;
    app->shown.clear();
    // With no comment after the deleted last one, the selection moves to the one before it.
    Comments()->OnDelete();
    ASSERT_EQ(Comments()->EntryCount(), 2);
    EXPECT_EQ(Comments()->SelectedComment(), before);
    // A null text means the engine no longer has the comment.
    EXPECT_TRUE(CommentText(last).isNull());

    // Gone from the engine behind the panel's back: reported, entry kept.
    ASSERT_EQ(tvl::DeleteComment(Engine(), before), tvl::ERR_NONE);
    app->shown.clear();
    Comments()->OnDelete();
    // The confirmation, then the failure message; the entry and the selection stay.
    ASSERT_EQ(app->shown.size(), 2u);
    EXPECT_EQ(app->shown[0].text, LoadStringRes(IDS_DELETE_COMMENT));
    EXPECT_EQ(Comments()->EntryCount(), 2);
    EXPECT_EQ(Comments()->SelectedComment(), before);
}

TEST_F(AnnotViewTest, AFailedEditOrColourChangeLeavesTheEntryAsItWas) {
    ASSERT_TRUE(app->Open(path));
    app->Command(ID_VIEW_COMMENTS);
    const uint32_t first = Comments()->EntryId(0);
    Comments()->SelectComment(first);
    // More text than a comment can hold.
    note = QString(40000, QLatin1Char('a'));
    app->shown.clear();
    Comments()->OnEdit();
    ASSERT_EQ(app->shown.size(), 1u);
    EXPECT_EQ(app->shown[0].text, LoadStringRes(IDS_COMMENTS_FULL));
    // Both the panel entry and the engine's text keep the old note.
    EXPECT_EQ(Comments()->EntryText(0), QStringLiteral("Early note"));
    EXPECT_EQ(CommentText(first), QStringLiteral("Early note"));

    // The highlight removed underneath: the colour change fails, nothing moves.
    const uint32_t highlight = Comments()->EntryId(1);
    Comments()->SelectComment(highlight);
    // The highlight is deleted in the engine, so the colour change, confirmed with green by the
    // fixture, fails with one message and the entry stays as it was.
    ASSERT_EQ(tvl::DeleteComment(Engine(), highlight), tvl::ERR_NONE);
    app->shown.clear();
    Comments()->OnColor();
    EXPECT_EQ(app->shown.size(), 1u);
    EXPECT_EQ(Comments()->EntryCount(), 3);
    EXPECT_EQ(Comments()->EntryText(1), QStringLiteral("rivers"));

    // A successful edit shows the new text.
    note = QStringLiteral("Better note");
    // The same entry, edited with text that fits, changes in both the engine and the panel.
    Comments()->SelectComment(first);
    Comments()->OnEdit();
    EXPECT_EQ(CommentText(first), note);
    EXPECT_EQ(Comments()->EntryText(0), note);
}

}  // namespace

namespace {

TEST(NoteEditor, OkNeedsTextAndTheEditMenuFollowsTheSelection) {
    // The dialog is created and shown directly, without the fixture's dialog hook or exec.
    CNoteEditDlg dlg;
    // In adding mode the title reads "Add Note".
    dlg.m_adding = true;
    dlg.show();
    Settle();
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Add Note"));
    // OK stays disabled while the text is empty, and is disabled again once it is cleared.
    EXPECT_FALSE(dlg.OkEnabled());
    dlg.Edit()->setPlainText(QStringLiteral("words"));
    EXPECT_TRUE(dlg.OkEnabled());
    // Finds an edit-menu action by its visible text; a missing action counts as disabled.
    auto state = [&dlg](const char* text) {
        for (QAction* a : dlg.PrepareEditMenu()->actions())
            if (a->text() == QLatin1String(text))
                return a->isEnabled();
        return false;
    };
    // With text but no selection, Copy is off and Select All is on.
    EXPECT_FALSE(state("Copy"));
    EXPECT_TRUE(state("Select All"));
    dlg.Edit()->selectAll();
    // Once all the text is selected, Copy and Clear turn on and Select All turns off.
    EXPECT_TRUE(state("Copy"));
    EXPECT_TRUE(state("Clear"));
    EXPECT_FALSE(state("Select All"));
    dlg.Edit()->clear();
    EXPECT_FALSE(dlg.OkEnabled());
    dlg.hide();
}

}  // namespace
