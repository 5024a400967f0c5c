// The view's Flowed mode: reflow on entering and on width and size changes,
// paging by whole lines, the history and the saved state, the notice for a
// page without flowed text, and a tap in Whole Page that opens Flowed at a
// block.
#include "app/resource.h"
#include "content/cursors.h"
#include "services/docservices.h"
#include "services/reflowservices.h"
#include "view_fixture.h"

#include <QMouseEvent>
#include <QScrollBar>

using namespace viewtest;

namespace {

// Page 1: a heading block and a long paragraph block; page 2: the same text;
// page 3: no blocks at all.
std::string FlowedJson() {
    std::string words;
    for (int i = 0; i < 1500; ++i)
        words += std::string(i ? " " : "") + (i % 7 == 0 ? "reading" : i % 3 ? "text" : "flowed");
    const std::string text = R"({"box": [72, 72, 400, 0], "items": [{"type": "text", "size": 14,
        "paragraphs": ["A heading"]}]}, {"box": [72, 140, 450, 0], "items": [{"type": "text", "size": 10,
        "paragraphs": [")" + words + R"("]}]})";
    return R"({"resolution": 96, "pages": [{"width": 600, "height": 2600, "blocks": [)" + text +
           R"(]}, {"width": 600, "height": 2600, "blocks": [)" + text +
           R"(]}, {"width": 600, "height": 800, "blocks": []}]})";
}

class FlowedViewTest : public DocumentViewTest {
protected:
    void SetUp() override { Start("Flowing.tvl", FlowedJson(), 400, 500); }
    // Dark pixels in a rendering of the visible client area.
    static int DarkPixels(CViewMain* v, const QRect& r) {
        QImage img = v->RenderRect(r.translated(v->GetScrollPosition())).convertToFormat(QImage::Format_RGB32);
        int dark = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                dark += qGray(img.pixel(x, y)) < 128;
        return dark;
    }
    // The tops of the flowed lines, in view pixels.
    std::vector<int> LineTops(CViewMain* v) {
        std::vector<int> tops;
        tvl::Page* page = app->doc()->page;
        tvl::PageContent* pc = &page->reflowed;
        const int scale = v->CurrentLayout().scale;
        tvl::BlockCursor b{};
        tvl::ItemCursor item{};
        tvl::LineCursor line{};
        for (uint16_t i = 0; i < pc->header.blockCount; ++i) {
            tvl::OpenBlock(pc, &b, i);
            const int s = pc->blockScales && pc->blockScales[i] ? pc->blockScales[i] : scale;
            for (tvl::FirstItem(&b, &item); item.flags & tvl::kCursorOn; tvl::NextItem(&b, &item)) {
                if (item.kind != tvl::TextItem)
                    continue;
                for (uint16_t l = item.linesBefore; l < item.linesBefore + item.lineCount; ++l) {
                    tvl::SeekLine(&item, &line, l);
                    tops.push_back(s * line.line->box.top / 128);
                }
            }
        }
        return tops;
    }
};

TEST_F(FlowedViewTest, FlowedReflowsToTheViewWidthAndEachSize) {
    CViewMain* v = OpenView();
    ASSERT_TRUE(v);
    ASSERT_TRUE(app->Command(ID_VIEW_FLOWED));
    EXPECT_EQ(v->DisplayMode(), CViewMain::kModeFlowed);
    ASSERT_TRUE(tvl::HasReflow(app->doc()->page));
    ViewLayout L = v->CurrentLayout();
    EXPECT_EQ(v->GetTotalSize().width(), L.width);
    EXPECT_LT(L.width, v->width());  // the vertical bar keeps its room
    EXPECT_GT(v->GetTotalSize().height(), v->viewport()->height());
    EXPECT_GT(DarkPixels(v, QRect(0, 0, L.width, 200)), 200);  // text at the top

    // Each larger size makes a taller flowed page.
    int previous = 0;
    for (int id = ID_FLOWED_SMALLEST; id <= ID_FLOWED_LARGEST; ++id) {
        ASSERT_TRUE(app->Command(id));
        EXPECT_EQ(v->FlowedSize(), id - ID_FLOWED_SMALLEST);
        EXPECT_EQ(v->DisplayMode(), CViewMain::kModeFlowed);
        EXPECT_GT(v->GetTotalSize().height(), previous) << id;
        previous = v->GetTotalSize().height();
    }
    // A narrower window reflows into more lines.
    app->frame()->resize(300, 500);
    Settle();
    EXPECT_GT(v->GetTotalSize().height(), previous);
    // A size command outside Flowed switches to it.
    ASSERT_TRUE(app->Command(ID_VIEW_WHOLE_PAGE));
    ASSERT_TRUE(app->Command(ID_FLOWED_MEDIUM));
    EXPECT_EQ(v->DisplayMode(), CViewMain::kModeFlowed);
    EXPECT_EQ(v->FlowedSize(), 2);
}

// Page down on the bar moves to the top of the first line the window's
// bottom edge cut; Down at the end of the text goes to the next page's top,
// Up at the top to the previous page's bottom.
TEST_F(FlowedViewTest, PagingGoesByWholeLinesAndOnToTheNextPage) {
    CViewMain* v = OpenView();
    ASSERT_TRUE(v);
    ASSERT_TRUE(app->Command(ID_VIEW_FLOWED));
    QScrollBar* bar = v->verticalScrollBar();
    const int extent = v->viewport()->height();
    const std::vector<int> tops = LineTops(v);
    ASSERT_GT(tops.size(), 30u);
    int pos = bar->value();
    ASSERT_EQ(pos, 0);
    for (int step = 0; step < 3; ++step) {
        bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
        Settle();
        const int now = bar->value();
        EXPECT_GT(now, pos);
        EXPECT_LE(now, pos + extent);
        EXPECT_NE(std::find(tops.begin(), tops.end(), now), tops.end()) << now;
        pos = now;
    }
    // To the end with the key, then one more Down: the next page, at its top.
    for (int i = 0; i < 200 && bar->value() < bar->maximum(); ++i) {
        QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
        QCoreApplication::sendEvent(v, &down);
    }
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QCoreApplication::sendEvent(v, &down);
    Settle();
    EXPECT_EQ(app->doc()->pageIndex, 1);
    EXPECT_EQ(bar->value(), 0);
    QKeyEvent up(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
    QCoreApplication::sendEvent(v, &up);
    Settle();
    EXPECT_EQ(app->doc()->pageIndex, 0);
    EXPECT_EQ(bar->value(), bar->maximum());
}

// The flowed reading position is in the history (Flowed again on the page
// returns to it; Back returns to Whole Page) and in the saved state.
TEST_F(FlowedViewTest, FlowedPositionInHistoryAndSavedState) {
    CViewMain* v = OpenView();
    ASSERT_TRUE(v);
    ASSERT_TRUE(app->Command(ID_FLOWED_LARGER));
    ASSERT_EQ(v->DisplayMode(), CViewMain::kModeFlowed);
    v->verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
    Settle();
    const QPoint reading = v->GetScrollPosition();
    ASSERT_GT(reading.y(), 0);
    ASSERT_TRUE(app->Command(ID_VIEW_WHOLE_PAGE));
    ASSERT_TRUE(app->Command(ID_VIEW_FLOWED));
    EXPECT_EQ(v->GetScrollPosition(), reading);
    ASSERT_TRUE(app->Command(ID_VIEW_BACK));
    EXPECT_EQ(v->DisplayMode(), CViewMain::kModeWholePage);
    ASSERT_TRUE(app->Command(ID_VIEW_FORWARD));
    EXPECT_EQ(v->DisplayMode(), CViewMain::kModeFlowed);
    EXPECT_EQ(v->GetScrollPosition(), reading);

    ASSERT_TRUE(app->Command(ID_FILE_CLOSE));
    v = OpenView();
    ASSERT_TRUE(v);
    EXPECT_EQ(v->DisplayMode(), CViewMain::kModeFlowed);
    EXPECT_EQ(v->FlowedSize(), 3);
    EXPECT_EQ(v->GetScrollPosition(), reading);
}

// A page without flowed text shows the four-line notice, and nothing else.
TEST_F(FlowedViewTest, PageWithoutFlowedTextShowsTheNotice) {
    CViewMain* v = OpenView();
    ASSERT_TRUE(v);
    ASSERT_TRUE(app->Command(ID_GOTO_FIRST + 2));
    ASSERT_TRUE(app->Command(ID_VIEW_FLOWED));
    EXPECT_EQ(v->DisplayMode(), CViewMain::kModeFlowed);
    EXPECT_EQ(tvl::GetFlowedItemCount(app->doc()->page), 0);
    QImage shot = v->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    auto darkIn = [&](int y0, int y1) {
        int dark = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < shot.width(); ++x)
                dark += qGray(shot.pixel(x, y)) < 128;
        return dark;
    };
    const int h = shot.height();
    EXPECT_GT(darkIn(h / 2 - 40, h / 2 + 40), 50);  // the notice, in the middle
    EXPECT_EQ(darkIn(0, h / 4), 0);                  // and nothing at the top
    EXPECT_EQ(LoadStringRes(3000), QStringLiteral("There is no flowed text to"));
    EXPECT_EQ(LoadStringRes(3003), QStringLiteral("and navigate the page."));
}

// A tap on the paragraph in Whole Page opens Flowed with the paragraph's
// block at the top; a tap beside the text changes nothing.
TEST_F(FlowedViewTest, TapOnFlowableBlockOpensFlowedAtIt) {
    CViewMain* v = OpenView();
    ASSERT_TRUE(v);
    ViewLayout L = v->CurrentLayout();
    auto tap = [&](int px, int py) {
        const QPoint at(L.originX + px * L.scale / 128, L.originY + py * L.scale / 128);
        QMouseEvent press(QEvent::MouseButtonPress, at, v->viewport()->mapToGlobal(at), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, at, v->viewport()->mapToGlobal(at), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(v->viewport(), &press);
        QCoreApplication::sendEvent(v->viewport(), &release);
        Settle();
    };
    tap(20, 20);  // the margin: no block
    EXPECT_EQ(v->DisplayMode(), CViewMain::kModeWholePage);
    tap(200, 300);  // inside the paragraph's block
    ASSERT_EQ(v->DisplayMode(), CViewMain::kModeFlowed);
    // The paragraph is the second flowed block: its top is at the window's top.
    tvl::PageContent* pc = &app->doc()->page->reflowed;
    ASSERT_EQ(pc->header.blockCount, 2);
    tvl::BlockCursor b{};
    tvl::OpenBlock(pc, &b, 1);
    const int s = pc->blockScales && pc->blockScales[1] ? pc->blockScales[1] : v->CurrentLayout().scale;
    EXPECT_EQ(v->GetScrollPosition().y(), s * b.box->top / 128);
    EXPECT_GT(v->GetScrollPosition().y(), 0);
    ASSERT_TRUE(app->Command(ID_VIEW_BACK));
    EXPECT_EQ(v->DisplayMode(), CViewMain::kModeWholePage);
}

}  // namespace
