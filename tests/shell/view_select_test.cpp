// Text selection in the view: dragging either way, a double click on a word,
// a tap, Select All, Copy over several pages, the selection drawn inverted in
// every display mode, and highlights made with the Highlighter tool.
#include "app/resource.h"
#include "dialogs/smalldialogs.h"
#include "services/annotservices.h"
#include "view_text_fixture.h"

#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QTimer>

using namespace viewtest;

namespace {

// Adds nothing to TextViewTest; it only names the tests of selection and highlighting.
class SelectTest : public TextViewTest {};

TEST_F(SelectTest, ABackwardDragSelectsWhatAForwardDragDoes) {
    AppSettings.Tool = CViewMain::kToolSelect;
    const QPoint a = WordRect(u"alpha").center(), g = WordRect(u"gamma").center();
    // A drag from the middle of "alpha" to the middle of "gamma" includes "beta" between them.
    Drag(a, g);
    ASSERT_TRUE(v->HasSelection());
    const tvl::AnchorRange forward = v->Selection();
    ASSERT_TRUE(app->Command(ID_EDIT_COPY));
    const QString text = GetClipboardText();
    EXPECT_TRUE(text.contains(QStringLiteral("beta"))) << text.toStdString();
    Drag(g, a);
    ASSERT_TRUE(v->HasSelection());
    // A selection from a backward drag is stored in reading order, so it matches the forward one
    // position for position.
    EXPECT_TRUE(SamePositions(v->Selection(), forward));
    ASSERT_TRUE(app->Command(ID_EDIT_COPY));
    EXPECT_EQ(GetClipboardText(), text);
}

TEST_F(SelectTest, ATapSelectsNothingAndADoubleClickSelectsTheWord) {
    AppSettings.Tool = CViewMain::kToolSelect;
    const QPoint b = WordRect(u"beta").center();
    Drag(WordRect(u"alpha").center(), b);
    ASSERT_TRUE(v->HasSelection());
    // A tap clears the selection and makes none.
    Drag(b, b);
    EXPECT_FALSE(v->HasSelection());
    // Copy is disabled whenever nothing is selected.
    EXPECT_FALSE(app->frame()->Action(ID_EDIT_COPY)->isEnabled());

    Mouse(QEvent::MouseButtonPress, b, Qt::LeftButton);
    Mouse(QEvent::MouseButtonRelease, b, Qt::NoButton);
    // Qt delivers a double click as press, release, double-click, release; the test sends the same
    // order.
    Mouse(QEvent::MouseButtonDblClick, b, Qt::LeftButton);
    Mouse(QEvent::MouseButtonRelease, b, Qt::NoButton);
    Settle();
    ASSERT_TRUE(v->HasSelection());
    EXPECT_TRUE(SamePositions(v->Selection(), Find(u"beta")));
    EXPECT_TRUE(app->frame()->Action(ID_EDIT_COPY)->isEnabled());
    ASSERT_TRUE(app->Command(ID_EDIT_COPY));
    EXPECT_EQ(GetClipboardText(), QStringLiteral("beta"));
}

TEST_F(SelectTest, HandToolDragsDoNotSelect) {
    // The default tool here is not Select, so a drag scrolls or pans and leaves no selection.
    const QPoint a = WordRect(u"alpha").center(), g = WordRect(u"gamma").center();
    Drag(a, g);
    EXPECT_FALSE(v->HasSelection());
}

TEST_F(SelectTest, CopyOverThreePagesGivesTheirText) {
    tvl::AnchorRange range{};
    range.kind = tvl::kAnchorText;
    range.valid = 1;
    range.start = Find(u"alpha", 0).start;
    range.end = Find(u"alpha", 2).end;
    v->SetSelection(range);
    ASSERT_TRUE(app->Command(ID_EDIT_COPY));
    // Text from separate pages is joined with CR LF; the range ends with the "alpha" of the last
    // page.
    EXPECT_EQ(GetClipboardText(),
              QStringLiteral("alpha beta gamma needle\r\npage two delta epsilon\r\npage three alpha"));
    EXPECT_TRUE(app->shown.empty());
}

TEST_F(SelectTest, SelectAllTakesThePageAndNothingOnAPageWithoutText) {
    ASSERT_TRUE(app->Command(ID_EDIT_SELECT_ALL));
    ASSERT_TRUE(v->HasSelection());
    ASSERT_TRUE(app->Command(ID_EDIT_COPY));
    // Select All takes the whole current page, ending with its CR LF line break.
    EXPECT_EQ(GetClipboardText(), QStringLiteral("page one alpha beta gamma needle\r\n"));
    // Page index 5 has no text, so Select All there selects nothing.
    v->GoToPage(5);
    Settle();
    ASSERT_TRUE(app->Command(ID_EDIT_SELECT_ALL));
    EXPECT_FALSE(v->HasSelection());
}

// The selection is drawn over the page by inverting it, in every display
// mode: inside its rectangles each pixel is the page's pixel inverted.
TEST_F(SelectTest, TheSelectionIsDrawnInvertedInEveryDisplayMode) {
    struct Mode {
        const char* name;
        std::vector<int> commands;
    } modes[] = {
        {"whole page", {}},
        {"flowed", {ID_VIEW_FLOWED}},
        {"zoom 150", {ID_ZOOM_FIRST + 10}},
        {"rotated", {ID_VIEW_WHOLE_PAGE, ID_VIEW_ROTATED}},
    };
    // Commands add to each other from mode to mode: zoom 150 follows flowed, and the rotated case
    // first returns to the whole page.
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.name);
        for (int id : m.commands)
            ASSERT_TRUE(app->Command(id));
        Settle();
        // The plain picture must be taken with no selection, or the inversion would be compared
        // with itself.
        v->ClearSelection();
        Settle();
        const QImage plain = v->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const tvl::AnchorRange word = Find(u"gamma");
        v->SetSelection(word);
        Settle();
        const QImage selected = v->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const auto rects = v->RangeScreenRects(word);
        ASSERT_FALSE(rects.empty());
        // The selection's rectangles are in scrolled picture coordinates; moving them by the
        // scroll position gives viewport pixels.
        const QRect r = rects.front().translated(-v->GetScrollPosition());
        const qreal dpr = plain.devicePixelRatio();
        int inverted = 0, checked = 0;
        // Every second pixel, skipping the edge rows and columns, where the inverted area may be
        // rounded differently.
        for (int y = r.top() + 1; y < r.bottom(); y += 2)
            for (int x = r.left() + 1; x < r.right(); x += 2) {
                // Grabbed images are in device pixels, so logical points are scaled by the device
                // pixel ratio.
                const QPoint p(int(x * dpr), int(y * dpr));
                if (!plain.rect().contains(p))
                    continue;
                ++checked;
                const QRgb a = plain.pixel(p), b = selected.pixel(p);
                inverted += qRed(b) == 255 - qRed(a) && qGreen(b) == 255 - qGreen(a) && qBlue(b) == 255 - qBlue(a);
            }
        // At least 20 sampled pixels make sure the word's rectangle was really on screen.
        EXPECT_GT(checked, 20);
        EXPECT_EQ(inverted, checked);
        // Outside it nothing changed.
        const QPoint outside(2, 2);
        EXPECT_EQ(plain.pixel(outside), selected.pixel(outside));
    }
}

// ---- highlights ----------------------------------------------------------------------------

TEST_F(SelectTest, AHighlighterDragMakesAHighlightInTheHighlighterColour) {
    ASSERT_TRUE(app->Command(ID_TOOL_HIGHLIGHTER));
    EXPECT_EQ(AppSettings.Tool, CViewMain::kToolHighlighter);
    AppSettings.HighlighterColor = 0x00FF8000;  // blue 255, green 128, red 0
    const QRect br = WordRect(u"beta"), gr = WordRect(u"gamma");
    // The drag runs from just inside the left of "beta" to just inside the right of "gamma", so
    // exactly those two words are covered.
    Drag(QPoint(br.left() + 2, br.center().y()), QPoint(gr.right() - 2, gr.center().y()));
    // The selection became the highlight.
    EXPECT_FALSE(v->HasSelection());
    CDocMain* d = app->doc();
    const uint32_t id = tvl::CommentOnPage(d->document, 1, 0, 0);
    ASSERT_NE(id, 0u);
    tvl::CommentFields f{};
    ASSERT_EQ(tvl::GetComment(d->document, id, &f), tvl::ERR_NONE);
    EXPECT_EQ(f.commentType, 1);
    // The setting's bytes come back in reverse order in the stored comment: 0x00FF8000 is stored
    // as 0x000080FF.
    EXPECT_EQ(f.colour, 0x000080FFu);
    // Comment text is stored as UTF-16 units with an explicit count.
    EXPECT_EQ(QString::fromUtf16(reinterpret_cast<const char16_t*>(f.text), qsizetype(f.textUnits)),
              QStringLiteral("beta gamma"));
    EXPECT_EQ(f.anchor.kind, tvl::kAnchorText);
    // Adding a highlight marks the document as changed.
    EXPECT_TRUE(d->IsModified());
    // A double click highlights a word at once.
    const QPoint n = WordRect(u"needle").center();
    Mouse(QEvent::MouseButtonPress, n, Qt::LeftButton);
    Mouse(QEvent::MouseButtonRelease, n, Qt::NoButton);
    Mouse(QEvent::MouseButtonDblClick, n, Qt::LeftButton);
    Mouse(QEvent::MouseButtonRelease, n, Qt::NoButton);
    Settle();
    const uint32_t second = tvl::CommentOnPage(d->document, 2, 0, id);
    ASSERT_NE(second, 0u);
    ASSERT_EQ(tvl::GetComment(d->document, second, &f), tvl::ERR_NONE);
    EXPECT_EQ(QString::fromUtf16(reinterpret_cast<const char16_t*>(f.text), qsizetype(f.textUnits)),
              QStringLiteral("needle"));
    EXPECT_TRUE(app->shown.empty());
}

// A document that cannot keep a highlight says so when the Highlighter is
// chosen, before any work: one without a comment record, and a read-only one.
TEST_F(SelectTest, ADocumentThatCannotKeepHighlightsRefusesTheHighlighterAtOnce) {
    const QString bare = dir.filePath("Bare.tvl");
    ASSERT_TRUE(MakeDocument(TextPagesJson(false), bare));
    struct Case {
        const char* name;
        QString file;
        bool readOnly;
        unsigned message;
    } cases[] = {{"no comment record", bare, false, 1702}, {"read-only", path, true, 1707}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The application is closed before permissions change, so the file is not held open while
        // it is made read-only.
        app.reset();
        if (c.readOnly) {
            ASSERT_TRUE(QFile::setPermissions(c.file, QFileDevice::ReadOwner));
            // The superuser may write any file: then it is not read-only.
            if (QFileInfo(c.file).isWritable()) {
                QFile::setPermissions(c.file, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
                // Write access is put back before skipping this case.
                continue;
            }
        }
        app = std::make_unique<ViewApp>(dir.path());
        ASSERT_TRUE(app->Open(c.file));
        v = app->view();
        ASSERT_TRUE(v);
        AppSettings.Tool = CViewMain::kToolHand;
        ASSERT_TRUE(app->Command(ID_TOOL_HIGHLIGHTER));
        // A refused Highlighter leaves the previous tool chosen and shows exactly one message.
        EXPECT_EQ(AppSettings.Tool, CViewMain::kToolHand);
        ASSERT_EQ(app->shown.size(), 1u);
        EXPECT_EQ(app->shown[0].text, LoadStringRes(c.message));
        // Selecting text needs no writing.
        ASSERT_TRUE(app->Command(ID_TOOL_SELECT));
        EXPECT_EQ(AppSettings.Tool, CViewMain::kToolSelect);
        // Write access is restored so the temporary folder can be removed.
        QFile::setPermissions(c.file, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
}

TEST_F(SelectTest, HighlighterColourIsStoredAndSelectsTheHighlighter) {
    AppSettings.HighlighterColor = 0x0000FFFF;
    // The colour dialog is modal, so its clicks are queued to run once its event loop has started.
    QTimer::singleShot(0, [] {
        auto* dlg = qobject_cast<CColorDlg*>(QApplication::activeModalWidget());
        ASSERT_TRUE(dlg);
        dlg->Button(1)->setFocus();  // green
        dlg->Button(1)->click();
        QMetaObject::invokeMethod(dlg, "accept");
    });
    ASSERT_TRUE(app->Command(ID_TOOL_HIGHLIGHTER_COLOR));
    // Choosing green through the dialog both stores the colour and switches to the Highlighter
    // tool.
    EXPECT_EQ(AppSettings.HighlighterColor, 0x0000FF00u);
    EXPECT_EQ(AppSettings.Tool, CViewMain::kToolHighlighter);
    EXPECT_TRUE(app->frame()->Action(ID_TOOL_HIGHLIGHTER)->isChecked());
}

}  // namespace
