// The page view: layout per display mode, painting, mode switches, the
// remembered display state, page moves, keys and the back/forward history.
#include "view_fixture.h"

#include "boxes.h"

#include "app/resource.h"
#include "app/settings.h"
#include "dialogs/gotopagedlg.h"
#include "dialogs/zoomdlg.h"
#include "view/history.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollBar>

using namespace viewtest;

namespace {

// ---- layout arithmetic ---------------------------------------------------------------

struct LayoutCase {
    // Label passed to SCOPED_TRACE, so a failing row names itself.
    const char* what;
    // Inputs: mode is a zoom percentage, or -1 for Whole Page (-2, the flowed mode, is tested
    // below). Rotation is 0 or 270. pageW, pageH and resX are in the page's own units.
    int mode, rotation, viewW, viewH, pageW, pageH, resX;
    // Expected outputs: scale is in 128ths, so width = page size × scale / 128, truncated. For
    // example, at 50 % the scale is 64, and the 560×800 page becomes 280×400, centred at
    // ((400-280)/2, (600-400)/2) = (60, 100).
    int scale, width, height, originX, originY;
    // Whether each scroll bar is needed, i.e. whether the picture overruns that side of the view.
    bool needsH, needsV;
};

TEST(ViewLayout, ScalesOriginsAndScrollNeedsPerMode) {
    // The 96-unit row: 100 % against the fixed 112 dpi is 128·112/96 = 149.3 → 149, giving width
    // 96·149/128 = 111 and origin (1000-111)/2 = 444. The last row: 300 % at resX 1 would need
    // 128·3·112 = 43008, so it is held at 32767, and 100·32767/128 = 25599.
    const LayoutCase cases[] = {
        // 100 % on a 96-dpi screen (taken as 112) of a 112-unit page is 1:1.
        {"zoom 100 is one to one", 100, 0, 400, 600, 560, 800, 112, 128, 560, 800, 0, 0, true, true},
        {"zoom 50 centres a small page", 50, 0, 400, 600, 560, 800, 112, 64, 280, 400, 60, 100, false, false},
        {"zoom 200 rotated scrolls both ways", 200, 270, 400, 600, 560, 800, 112, 256, 1120, 1600, 0, 0, true, true},
        {"zoom 100 of a 96-unit page", 100, 0, 1000, 1000, 96, 96, 96, 149, 111, 111, 444, 444, false, false},
        {"whole page of twice the view", -1, 0, 400, 600, 800, 1200, 112, 64, 400, 600, 0, 0, false, false},
        {"whole page limited by width", -1, 0, 400, 900, 800, 1200, 112, 64, 400, 600, 0, 150, false, false},
        // Turned, the page's height lies across the view's width.
        {"whole page rotated", -1, 270, 400, 600, 800, 600, 112, 85, 531, 398, 34, 1, false, false},
        {"a huge zoom is held at the 16-bit scale", 300, 0, 400, 600, 100, 100, 1, 32767, 25599, 25599, 0, 0, true, true},
    };
    // In the rotated Whole Page row, width and height stay in page orientation (800×600 →
    // 531×398), while each origin centres against the turned side: originX = (600-531)/2 = 34,
    // originY = (400-398)/2 = 1.
    for (const LayoutCase& c : cases) {
        LayoutInput in;
        in.mode = c.mode;
        in.rotation = c.rotation;
        in.viewW = c.viewW;
        in.viewH = c.viewH;
        in.pageW = c.pageW;
        in.pageH = c.pageH;
        in.resX = c.resX;
        // Every row shares the 112-dpi screen, so a row's resX only matters relative to it.
        in.screenDpi = 112;
        // ComputeLayout is static and works from its input alone, so no view or document is
        // needed.
        ViewLayout L = CViewMain::ComputeLayout(in);
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(L.valid);
        EXPECT_EQ(L.scale, c.scale);
        EXPECT_EQ(L.width, c.width);
        EXPECT_EQ(L.height, c.height);
        EXPECT_EQ(L.originX, c.originX);
        EXPECT_EQ(L.originY, c.originY);
        EXPECT_EQ(L.needsHorizontal, c.needsH);
        EXPECT_EQ(L.needsVertical, c.needsV);
    }
}

TEST(ViewLayout, WholePageIsTheLargestScaleThatFits) {
    // Sweeps both orientations over a grid of view sizes and page sizes, from tiny up to 32767,
    // checking the Whole Page scale against the fit limits.
    for (int rotation : {0, 270})
        for (int viewW = 90; viewW < 1300; viewW += 97)
            for (int viewH = 70; viewH < 1300; viewH += 89)
                for (int pageW : {100, 612, 816, 1700, 32767})
                    for (int pageH : {100, 792, 1056, 2200}) {
                        LayoutInput in;
                        in.mode = -1;
                        in.rotation = rotation;
                        // Leaves screenDpi at its default; the fit bounds checked below involve
                        // neither it nor resX.
                        in.viewW = viewW, in.viewH = viewH, in.pageW = pageW, in.pageH = pageH, in.resX = 96;
                        ViewLayout L = CViewMain::ComputeLayout(in);
                        // Turned 270°, the page's height has to fit the view's width and vice
                        // versa. Holding these in long long makes the products below 64-bit.
                        const long long fitW = rotation ? pageH : pageW, fitH = rotation ? pageW : pageH;
                        // Scale 1 is the floor, even for a page too large for it.
                        if (L.scale == 1)
                            continue;
                        // The truncated scaled size must not exceed the view on either side.
                        ASSERT_LE(L.scale * fitW / 128, viewW) << viewW << "x" << viewH << " " << pageW << "x" << pageH;
                        ASSERT_LE(L.scale * fitH / 128, viewH);
                        // The floating-point result, at most one higher.
                        double f = 128.0 * std::min(double(viewW) / double(fitW), double(viewH) / double(fitH));
                        // Example: view 90 wide, page 100 gives f = 115.2, so 115 or 116 passes,
                        // since 116·100/128 = 90.6 still truncates to 90.
                        ASSERT_GE(L.scale, int(f));
                        ASSERT_LE(L.scale, int(f) + 1);
                    }
}

// Flowed mode (-2) takes its width from the view less the vertical bar, and its height from
// flowedHeight.
TEST(ViewLayout, FlowedWidthIsTheViewLessItsBarAndDamagedPagesHaveNoLayout) {
    LayoutInput in;
    in.mode = -2;
    in.flowedSize = 0;  // 60 %
    in.viewW = 400, in.viewH = 600, in.pageW = 560, in.pageH = 800, in.resX = 112;
    in.flowedHeight = 2000;
    in.verticalBarWidth = in.horizontalBarHeight = 16;
    ViewLayout L = CViewMain::ComputeLayout(in);
    // (67 << 7) / 112 = 8576 / 112 = 76 after truncation.
    EXPECT_EQ(L.scale, (67 << 7) / 112);
    // 400 less the 16-pixel vertical bar.
    EXPECT_EQ(L.width, 384);
    // The flowed height, not pageH, sets the picture height.
    EXPECT_EQ(L.height, L.scale * 2000 / 128);
    EXPECT_EQ(L.originX, 0);
    in.rotation = 270;
    // Turned, the width comes from the view's height: 600 less the 16-pixel horizontal bar.
    EXPECT_EQ(CViewMain::ComputeLayout(in).width, 584);

    // A zero or negative page width, height or resolution leaves the layout invalid, both in a
    // zoom mode and in Whole Page.
    for (auto [w, h, r] : {std::tuple{0, 800, 112}, {560, 0, 112}, {560, 800, 0}, {-5, 800, 112}, {560, 800, -112}}) {
        in = LayoutInput{};
        in.mode = 100;
        in.viewW = 400, in.viewH = 600, in.pageW = w, in.pageH = h, in.resX = r;
        EXPECT_FALSE(CViewMain::ComputeLayout(in).valid) << w << " " << h << " " << r;
        in.mode = -1;
        EXPECT_FALSE(CViewMain::ComputeLayout(in).valid);
    }
}

// ---- history ------------------------------------------------------------------------------

TEST(ViewHistory, BackForwardLastPositionAndDroppedForwardEntries) {
    // Starts with room for two entries, so the third push must grow it.
    History h(2);
    EXPECT_FALSE(h.CanGoBack());
    // Push takes page, mode, a third value that LastPosition matches again, and the scroll x and
    // y.
    h.Push(0, -1, 2, 0, 0);
    h.Push(0, 100, 2, 10, 20);
    h.Push(3, 100, 2, 30, 40);  // grows past the first step
    EXPECT_EQ(h.Count(), 3);
    EXPECT_GE(h.Capacity(), 3);
    // Back moves the current index one entry earlier and returns that entry, here the second push.
    auto e = h.Back();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->page, 0);
    EXPECT_EQ(e->mode, 100);
    // Rewrites the third value and scroll of the entry now current, keeping its page and mode.
    h.UpdateCurrent(2, 11, 21);
    EXPECT_TRUE(h.CanGoForward());
    e = h.Forward();
    EXPECT_EQ(e->page, 3);
    // At the newest entry, Forward returns nothing.
    EXPECT_FALSE(h.Forward());
    h.Back();
    // Pushing after Back truncates everything past the current entry before appending, so the
    // count stays 3.
    h.Push(5, -1, 2, 0, 0);  // drops the entry of page 3
    EXPECT_EQ(h.Count(), 3);
    EXPECT_FALSE(h.CanGoForward());
    // LastPosition searches only the surviving entries, so the dropped page-3 entry cannot be
    // found.
    EXPECT_FALSE(h.LastPosition(3, 100, 2));

    // The most recently written of several entries wins, even when all were
    // written within the same millisecond.
    h.Push(0, 100, 2, 50, 60);
    // Two entries match page 0 at mode 100; the one pushed last has scrollX 50.
    auto last = h.LastPosition(0, 100, 2);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->scrollX, 50);
    h.Back();
    h.Back();
    // After two Backs, the current entry is the page-0, mode-100 entry from the second push.
    // Rewriting it makes it the newest write, so it now beats the entry pushed later.
    h.UpdateCurrent(2, 77, 88);  // the older entry, rewritten now
    EXPECT_EQ(h.LastPosition(0, 100, 2)->scrollX, 77);

    // Pages past 32,767 keep their index (a document may have 65,535).
    h.Push(40000, -1, 2, 0, 0);
    // Current() is the index of the entry just pushed.
    EXPECT_EQ(h.At(h.Current()).page, 40000);
    ASSERT_TRUE(h.LastPosition(40000, -1, 2));

    // Reset empties the list and sets Current() to -1.
    h.Reset();
    EXPECT_EQ(h.Count(), 0);
    EXPECT_EQ(h.Current(), -1);
    EXPECT_FALSE(h.CanGoBack());
}

// ---- the view in the application -----------------------------------------------------------------

class ViewTest : public DocumentViewTest {
protected:
    // The frame is smaller than the page at 100 %, larger than it at 50 %.
    void SetUp() override { Start("Guide.tvl", PagesJson(5, 560, 800), 500, 600); }
};

// A fresh document opens in Whole Page on its first page, centred and drawn.
TEST_F(ViewTest, OpensWholeAndPaintsThePageInTheMiddle) {
    CViewMain* v = OpenView();
    ASSERT_TRUE(v);
    EXPECT_EQ(v->DisplayMode(), -1);
    EXPECT_EQ(Page(), 0);
    ViewLayout L = v->CurrentLayout();
    ASSERT_TRUE(L.valid);
    // Whole Page has no scroll area, so the total size is empty.
    EXPECT_EQ(v->GetTotalSize(), QSize(0, 0));  // Whole Page does not scroll
    EXPECT_LE(L.width, v->width());
    EXPECT_LE(L.height, v->height());

    // RenderRect draws the given viewport rectangle offscreen. Converting to RGB32 makes pixel()
    // and qGray readings comparable.
    QImage img = v->RenderRect(QRect(QPoint(0, 0), v->viewport()->size())).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(img.isNull());
    auto grey = [&](int x, int y) { return qGray(img.pixel(x, y)); };
    // The black bar at the page's top-left, white page below it.
    EXPECT_LT(grey(L.originX + 5 * L.scale / 128, L.originY + 5 * L.scale / 128), 60);
    // The page's centre.
    EXPECT_GT(grey(L.originX + L.width / 2, L.originY + L.height / 2), 200);
}

TEST_F(ViewTest, RotatedPictureIsTheUnrotatedOneTurnedCounterClockwise) {
    CViewMain* v = OpenView();
    ASSERT_TRUE(v);
    ASSERT_TRUE(app->Command(ID_ZOOM_FIRST + 5));  // 50 %: the page fits either way
    QSize client = v->viewport()->size();
    QImage flat = v->RenderRect(QRect(QPoint(0, 0), client)).convertToFormat(QImage::Format_RGB32);
    ViewLayout F = v->CurrentLayout();
    ASSERT_TRUE(app->Command(ID_VIEW_ROTATED));
    EXPECT_EQ(v->Rotation(), 270);
    ViewLayout R = v->CurrentLayout();
    // Only the orientation changes, so the same zoom gives the same scale.
    ASSERT_EQ(R.scale, F.scale);
    QImage turned = v->RenderRect(QRect(QPoint(0, 0), v->viewport()->size())).convertToFormat(QImage::Format_RGB32);
    // Page point (px, py) relative to the page's corner, in pixels: flat at
    // (F.origin + p), turned at screen (R.originY + py, rows - 1 - (R.originX + px)).
    int rows = v->viewport()->height();
    for (auto [px, py] : {std::pair{3, 3}, {100, 30}, {200, 300}, {270, 390}, {130, 45}}) {
        QPoint a(F.originX + px, F.originY + py);
        QPoint b(R.originY + py, rows - 1 - (R.originX + px));
        // Both sample points must lie inside the rendered images before pixels are read.
        ASSERT_TRUE(flat.rect().contains(a) && turned.rect().contains(b));
        EXPECT_EQ(qGray(flat.pixel(a)), qGray(turned.pixel(b))) << px << "," << py;
    }
    // The black bar lies at the bottom-left of the screen.
    EXPECT_LT(qGray(turned.pixel(R.originY + 5, rows - 1 - (R.originX + 5))), 60);
}

// Changing zoom keeps the page point under the viewport centre, checked in both orientations.
TEST_F(ViewTest, ZoomToZoomKeepsThePagePointAtTheCentre) {
    for (int rotation : {0, 270}) {
        CViewMain* v = OpenView();
        ASSERT_TRUE(v);
        // The remembered display state may reopen the document already turned, so it is rotated
        // only when it is not.
        if (rotation && v->Rotation() != 270) {
            ASSERT_TRUE(app->Command(ID_VIEW_ROTATED));
        }
        ASSERT_TRUE(app->Command(ID_ZOOM_FIRST + 8));  // 100 %
        v->ScrollToPosition(QPoint(60, 150));
        Settle();
        // Maps the viewport centre into page units: scroll position plus half the viewport, into
        // picture coordinates, less the origin, times 128/scale. This makes the values comparable
        // across zooms.
        auto centrePage = [&] {
            ViewLayout L = v->CurrentLayout();
            QPoint c = v->GetScrollPosition() + QPoint(v->viewport()->width() / 2, v->viewport()->height() / 2);
            QPoint p = v->ScreenToPicture(c, L) - QPoint(L.originX, L.originY);
            return QPointF(p.x() * 128.0 / L.scale, p.y() * 128.0 / L.scale);
        };
        QPointF before = centrePage();
        ASSERT_TRUE(app->Command(ID_ZOOM_FIRST + 12));  // 200 %
        EXPECT_EQ(v->DisplayMode(), 200);
        QPointF after = centrePage();
        SCOPED_TRACE(rotation);
        // A tolerance of 1.5 page units absorbs rounding at either scale.
        EXPECT_NEAR(after.x(), before.x(), 1.5);
        EXPECT_NEAR(after.y(), before.y(), 1.5);
        // Closing lets the next pass reopen from the stored state.
        ASSERT_TRUE(app->Command(ID_FILE_CLOSE));
    }
}

TEST_F(ViewTest, RotatingKeepsTheRelativePositionAlongThePage) {
    CViewMain* v = OpenView();
    ASSERT_TRUE(v);
    ASSERT_TRUE(app->Command(ID_ZOOM_FIRST + 12));  // 200 %
    QScrollBar* h = v->horizontalScrollBar();
    QScrollBar* vb = v->verticalScrollBar();
    ASSERT_GT(vb->maximum(), 0);
    ASSERT_GT(h->maximum(), 0);
    // Puts the view 30 % down and 20 % across before turning.
    vb->setValue(vb->maximum() * 30 / 100);
    h->setValue(h->maximum() * 20 / 100);
    Settle();
    ASSERT_TRUE(app->Command(ID_VIEW_ROTATED));
    // 30 % down the page is now 30 % along the horizontal bar; 20 % from the
    // page's left is 80 % down the turned view.
    EXPECT_NEAR(h->value() * 100.0 / h->maximum(), 30, 1);
    EXPECT_NEAR(vb->value() * 100.0 / vb->maximum(), 80, 1);
    // Positions of the other orientation are gone.
    EXPECT_FALSE(v->GetHistory()->CanGoBack());
    // UpdateCmdUI fills m_enabled as the frame's buttons would see it.
    CCmdUI back(ID_VIEW_BACK);
    app->frame()->UpdateCmdUI(back);
    EXPECT_FALSE(back.m_enabled);
    // Turning back maps the fractions back to 30 % down and 20 % across.
    ASSERT_TRUE(app->Command(ID_VIEW_ROTATED));
    EXPECT_NEAR(vb->value() * 100.0 / vb->maximum(), 30, 1);
    EXPECT_NEAR(h->value() * 100.0 / h->maximum(), 20, 1);
}

TEST_F(ViewTest, DisplayStateComesBackAfterReopening) {
    CViewMain* v = OpenView();
    ASSERT_TRUE(v);
    // ID_GOTO_FIRST + n goes to page index n.
    ASSERT_TRUE(app->Command(ID_GOTO_FIRST + 3));
    ASSERT_TRUE(app->Command(ID_ZOOM_FIRST + 10));  // 150 %
    ASSERT_TRUE(app->Command(ID_VIEW_ROTATED));
    v->ScrollToPosition(QPoint(123, 45));
    Settle();
    // The position is read back, since ScrollToPosition may clamp what was asked.
    QPoint pos = v->GetScrollPosition();
    ASSERT_TRUE(app->Command(ID_FILE_CLOSE));
    // Closing leaves no document; the reopen below relies on the state stored by it.
    EXPECT_FALSE(app->doc());

    v = OpenView();
    ASSERT_TRUE(v);
    EXPECT_EQ(Page(), 3);
    EXPECT_EQ(v->DisplayMode(), 150);
    EXPECT_EQ(v->Rotation(), 270);
    EXPECT_EQ(v->GetScrollPosition(), pos);
    // The first history entry is the restored state.
    EXPECT_EQ(v->GetHistory()->Count(), 1);
    EXPECT_EQ(v->GetHistory()->At(0).page, 3);
}

TEST_F(ViewTest, StoredStateOutOfRangeOpensWithDefaults) {
    tvl::ViewState st{};
    st.page = 99;
    st.displayMode = 400;
    st.flowedSize = 7;
    st.fullScreen = 5;
    st.rotation = 90;
    st.scrollX = -40;
    st.scrollY = -1;
    // The state is stored under the file name and its size in bytes, so the real size is needed
    // for the reopen to match it.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // StoreViewState returns 0 on success.
    ASSERT_EQ(app->app.StoreViewState(QStringLiteral("Guide.tvl"), int32_t(f.size()), st), 0);
    CViewMain* v = OpenView();
    ASSERT_TRUE(v);
    // Each out-of-range field falls back on its own: page 0, Whole Page, flowed size 2, windowed,
    // unrotated, top-left.
    EXPECT_EQ(Page(), 0);
    EXPECT_EQ(v->DisplayMode(), -1);
    EXPECT_EQ(v->FlowedSize(), 2);
    EXPECT_FALSE(v->IsFullScreen());
    EXPECT_EQ(v->Rotation(), 0);
    EXPECT_EQ(v->GetScrollPosition(), QPoint(0, 0));
}

TEST_F(ViewTest, PageMovesAndTheirButtonStates) {
    CViewMain* v = OpenView();
    ASSERT_TRUE(v);
    // Asks the frame for a command's enabled state, as its buttons would.
    auto enabled = [&](int id) {
        CCmdUI ui(id);
        app->frame()->UpdateCmdUI(ui);
        return ui.m_enabled;
    };
    EXPECT_FALSE(enabled(ID_VIEW_PREV_PAGE));
    EXPECT_TRUE(enabled(ID_VIEW_NEXT_PAGE));
    ASSERT_TRUE(app->Command(ID_VIEW_NEXT_PAGE));
    EXPECT_EQ(Page(), 1);
    ASSERT_TRUE(app->Command(ID_VIEW_PREV_PAGE));
    EXPECT_EQ(Page(), 0);
    ASSERT_TRUE(app->Command(ID_VIEW_PREV_PAGE));  // already first: nothing
    EXPECT_EQ(Page(), 0);
    // OnLastPage is called directly, not through a command.
    v->OnLastPage();
    EXPECT_EQ(Page(), 4);
    EXPECT_FALSE(enabled(ID_VIEW_NEXT_PAGE));
    int entries = v->GetHistory()->Count();
    ASSERT_TRUE(app->Command(ID_VIEW_NEXT_PAGE));
    EXPECT_EQ(Page(), 4);
    EXPECT_EQ(v->GetHistory()->Count(), entries);  // no move, no entry
    // Going to the current page or past the last one is ignored, without a message box.
    ASSERT_TRUE(app->Command(ID_GOTO_FIRST + 4));   // the current page
    ASSERT_TRUE(app->Command(ID_GOTO_FIRST + 900));  // past the end
    EXPECT_EQ(Page(), 4);
    // app->shown records the message boxes raised.
    EXPECT_TRUE(app->shown.empty());

    // Keys: Whole Page turns pages; turned, the screen's right is the page's down.
    auto key = [&](int k) {
        // Sends the key press straight to the view and lets the resulting move settle.
        QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
        QCoreApplication::sendEvent(v, &press);
        Settle();
    };
    // In Whole Page, Down goes to the next page and Left to the previous one; Home and End go to
    // the first and last.
    key(Qt::Key_Home);
    EXPECT_EQ(Page(), 0);
    key(Qt::Key_Down);
    EXPECT_EQ(Page(), 1);
    key(Qt::Key_Left);
    EXPECT_EQ(Page(), 0);
    // Turned, Right moves to the next page and Down to the previous one.
    ASSERT_TRUE(app->Command(ID_VIEW_ROTATED));
    key(Qt::Key_Right);
    EXPECT_EQ(Page(), 1);
    key(Qt::Key_Down);
    EXPECT_EQ(Page(), 0);
    key(Qt::Key_End);
    EXPECT_EQ(Page(), 4);
}

TEST_F(ViewTest, BackAndForwardWalkPagesAndModes) {
    CViewMain* v = OpenView();
    ASSERT_TRUE(v);
    // After the steps below, the entries are: Whole Page on page 0, 100 % on page 0, 100 % on page
    // 2, then Whole Page on page 2.
    ASSERT_TRUE(app->Command(ID_ZOOM_FIRST + 8));  // 100 %
    v->ScrollToPosition(QPoint(40, 120));
    Settle();
    ASSERT_TRUE(app->Command(ID_GOTO_FIRST + 2));
    EXPECT_EQ(v->GetScrollPosition(), QPoint(40, 0));  // across it stays, the page from its top
    v->ScrollToPosition(QPoint(0, 200));
    Settle();
    ASSERT_TRUE(app->Command(ID_VIEW_WHOLE_PAGE));

    // The scroll position set after the move to page 2 was kept on that page's entry.
    ASSERT_TRUE(app->Command(ID_VIEW_BACK));  // page 2 at 100 %, where it was left
    EXPECT_EQ(Page(), 2);
    EXPECT_EQ(v->DisplayMode(), 100);
    EXPECT_EQ(v->GetScrollPosition(), QPoint(0, 200));
    ASSERT_TRUE(app->Command(ID_VIEW_BACK));  // page 0
    EXPECT_EQ(Page(), 0);
    EXPECT_EQ(v->GetScrollPosition(), QPoint(40, 120));
    ASSERT_TRUE(app->Command(ID_VIEW_BACK));  // the first entry: Whole Page
    EXPECT_EQ(v->DisplayMode(), -1);
    EXPECT_FALSE(v->GetHistory()->CanGoBack());
    // Two Forwards from the first entry reach page 2 at 100 %.
    ASSERT_TRUE(app->Command(ID_VIEW_FORWARD));
    ASSERT_TRUE(app->Command(ID_VIEW_FORWARD));
    EXPECT_EQ(Page(), 2);
    ASSERT_TRUE(app->Command(ID_VIEW_BACK));
    EXPECT_EQ(Page(), 0);
    EXPECT_EQ(v->DisplayMode(), 100);
    // A new move after Back drops what lay ahead.
    ASSERT_TRUE(app->Command(ID_GOTO_FIRST + 4));
    EXPECT_FALSE(v->GetHistory()->CanGoForward());
    ASSERT_TRUE(app->Command(ID_VIEW_BACK));
    EXPECT_EQ(Page(), 0);
    // After going to page 4, the entries end at page 4, so Forward stops there.
    ASSERT_TRUE(app->Command(ID_VIEW_FORWARD));
    EXPECT_EQ(Page(), 4);
    EXPECT_FALSE(v->GetHistory()->CanGoForward());
}

TEST_F(ViewTest, ZoomFromTheBoxRestoresTheLastPositionAtThatZoom) {
    CViewMain* v = OpenView();
    ASSERT_TRUE(v);
    v->SetZoomFromBox(150);
    // With no earlier position at 150 %, the page opens at the top.
    EXPECT_EQ(v->GetScrollPosition(), QPoint(0, 0));  // first time: the top
    v->ScrollToPosition(QPoint(70, 210));
    Settle();
    ASSERT_TRUE(app->Command(ID_VIEW_WHOLE_PAGE));
    // Choosing 150 % again restores the position last seen at 150 %.
    v->SetZoomFromBox(150);
    Settle();
    EXPECT_EQ(v->GetScrollPosition(), QPoint(70, 210));
    v->SetZoomFromBox(5);  // not a zoom
    EXPECT_EQ(v->DisplayMode(), 150);
}

TEST_F(ViewTest, FullScreenTogglesLeaveOnePendingLayout) {
    CViewMain* v = OpenView();
    ASSERT_TRUE(v);
    // Five toggles leave full screen on, being an odd count, but queue only one layout.
    for (int i = 0; i < 5; ++i)
        v->OnFullScreen();
    EXPECT_EQ(v->PendingLayoutCount(), 1);
    EXPECT_TRUE(v->IsFullScreen());
    // The queued layout runs from the event loop, after which the frame is full screen.
    EXPECT_TRUE(SpinUntil([&] { return v->PendingLayoutCount() == 0; }));
    EXPECT_TRUE(app->frame()->isFullScreen());
    v->OnFullScreen();
    EXPECT_TRUE(SpinUntil([&] { return v->PendingLayoutCount() == 0; }));
    EXPECT_FALSE(app->frame()->isFullScreen());
    // Closing in full screen leaves it.
    v->OnFullScreen();
    Settle();
    ASSERT_TRUE(app->Command(ID_FILE_CLOSE));
    EXPECT_FALSE(app->frame()->isFullScreen());
}

TEST_F(ViewTest, ScrollingRendersOnlyTheUncoveredStripAndPageChangesPaintOnce) {
    CViewMain* v = OpenView();
    ASSERT_TRUE(v);
    ASSERT_TRUE(app->Command(ID_ZOOM_FIRST + 12));  // 200 %
    Settle();
    // Zeroes the paint and pixel counters.
    v->Stats() = {};
    v->verticalScrollBar()->setValue(v->verticalScrollBar()->value() + 10);
    Settle();
    QSize client = v->viewport()->size();
    EXPECT_GE(v->Stats().paints, 1);
    // Scrolling by 10 rows may render at most a 10-row strip across the viewport: only what the
    // scroll uncovers.
    EXPECT_LE(v->Stats().pixels, qint64(client.width()) * 10);

    v->Stats() = {};
    ASSERT_TRUE(app->Command(ID_VIEW_NEXT_PAGE));
    Settle();
    // A page change repaints the whole viewport exactly once.
    EXPECT_EQ(v->Stats().paints, 1);
    EXPECT_EQ(v->Stats().pixels, qint64(client.width()) * client.height());
}

TEST_F(ViewTest, PaintingWithoutAPageIsWhite) {
    CViewMain* v = OpenView();
    ASSERT_TRUE(v);
    // With no page loaded, RenderRect returns a null image and the viewport paints plain white,
    // centre and corner alike.
    app->doc()->ReleaseCurrentPage();
    EXPECT_TRUE(v->RenderRect(QRect(0, 0, 50, 50)).isNull());
    v->viewport()->update();
    Settle();
    QImage shot = v->viewport()->grab().toImage();
    EXPECT_EQ(shot.pixelColor(shot.width() / 2, shot.height() / 2), QColor(Qt::white));
    EXPECT_EQ(shot.pixelColor(2, 2), QColor(Qt::white));
}

TEST_F(ViewTest, APageThatCannotBeLoadedClosesTheDocument) {
    CViewMain* v = OpenView();
    ASSERT_TRUE(v);
    // The file loses its end behind the viewer's back.
    ASSERT_TRUE(QFile::resize(path, 200));
    // Loading page 4 reads past the cut end, so a file error box is shown, and the document is
    // then closed from the event loop.
    ASSERT_TRUE(app->Command(ID_GOTO_FIRST + 4));
    ASSERT_FALSE(app->shown.empty());
    // The message places the file's path between these two pieces.
    EXPECT_TRUE(app->shown[0].text.startsWith(QStringLiteral("File error. Could not access \"")));
    EXPECT_TRUE(app->shown[0].text.endsWith(QStringLiteral("\". The document will be closed.")));
    EXPECT_TRUE(SpinUntil([&] { return app->doc() == nullptr; }));
}

// ---- dialogs ------------------------------------------------------------------------------------------

TEST(ViewDialogs, ZoomTakesTheLeadingNumberFromTenToThreeHundred) {
    // RecordedBoxes captures each requested message box into shown while it lives.
    RecordedBoxes boxes;
    std::vector<MessageBoxRequest>& shown = boxes.shown;
    struct Case {
        const char* text;
        int value;  // 0: refused
    } cases[] = {{"5", 0}, {"300", 300}, {"abc", 0}, {"150%", 150}, {" 75 %", 75}, {"301", 0}, {"-20", 0},
                 {"99999999999999", 0}, {"10", 10}};
    // Each case gets a fresh dialog set to 100 %.
    for (const Case& c : cases) {
        shown.clear();
        CZoomDlg dlg;
        dlg.m_value = 100;
        dlg.show();
        // The combo holds 15 preset zooms starting at 10 % and shows the current 100 %.
        EXPECT_EQ(dlg.Combo()->count(), 15);
        EXPECT_EQ(dlg.Combo()->itemText(0), QStringLiteral("10%"));
        EXPECT_EQ(dlg.Combo()->currentText(), QStringLiteral("100%"));
        dlg.Combo()->setEditText(QString::fromUtf8(c.text));
        static_cast<QDialog&>(dlg).accept();  // as the OK button does
        SCOPED_TRACE(c.text);
        // Accepted text yields its leading number, so "150%" and " 75 %" read as 150 and 75.
        // Out-of-range, non-numeric, negative and overflowing text is refused.
        if (c.value) {
            EXPECT_EQ(dlg.result(), QDialog::Accepted);
            EXPECT_EQ(dlg.m_value, c.value);
            EXPECT_TRUE(shown.empty());
        } else {
            // A refused entry keeps the dialog open and raises exactly one box.
            EXPECT_TRUE(dlg.isVisible());
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0].text, QStringLiteral("Please enter a number between 10 and 300."));
        }
    }
}

TEST(ViewDialogs, GoToPageRefusesNumbersOutsideTheDocument) {
    RecordedBoxes boxes;
    std::vector<MessageBoxRequest>& shown = boxes.shown;
    struct Case {
        const char* text;
        int page;     // the result after OK; -1: refused
    } cases[] = {{"3", 3}, {"0", -1}, {"8", -1}, {"", 0}, {"2", 0}, {"7 of 7", 7}, {"x", -1}};
    for (const Case& c : cases) {
        shown.clear();
        // The dialog starts on page 2 of 7 and shows "2" in its edit.
        CGoToPageNumberDlg dlg(2, 7);
        dlg.show();
        EXPECT_EQ(dlg.Edit()->text(), QStringLiteral("2"));
        dlg.Edit()->setText(QString::fromUtf8(c.text));
        static_cast<QDialog&>(dlg).accept();  // as the OK button does
        SCOPED_TRACE(c.text);
        // "3" and "7 of 7" give their leading number. Empty text and the unchanged "2" are both
        // accepted with m_page 0. 0, 8 and non-numbers are refused.
        if (c.page >= 0) {
            EXPECT_EQ(dlg.result(), QDialog::Accepted);
            EXPECT_EQ(dlg.m_page, c.page);
        } else {
            EXPECT_TRUE(dlg.isVisible());
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0].text, QStringLiteral("Invalid page specified. The document contains 7 page(s)."));
        }
    }
}

}  // namespace
