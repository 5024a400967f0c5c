// The sample documents in the real viewer: pictures of the window for a
// reader to look at, and the time of a long jump. Runs only when
// TVL_VIEW_SAMPLES names the folder of the built samples; pictures go to
// TVL_VIEW_SHOTS (default: that folder). Times are printed, never asserted.
#include "view_fixture.h"

#include "app/resource.h"

#include <QElapsedTimer>

#include <cstdio>

using namespace viewtest;

TEST(ViewSamples, PicturesOfTheHandbookAndAJumpThroughTheLongSample) {
    QString samples = qEnvironmentVariable("TVL_VIEW_SAMPLES");
    if (samples.isEmpty())
        GTEST_SKIP() << "TVL_VIEW_SAMPLES not set";
    QString shots = qEnvironmentVariable("TVL_VIEW_SHOTS", samples);
    QTemporaryDir dir;
    ViewApp app(dir.path());
    app.frame()->resize(820, 980);
    Settle();
    ASSERT_TRUE(app.Open(samples + "/handbook.tvl"));
    CViewMain* v = app.view();
    ASSERT_TRUE(v);
    SpinUntil([&] { return v->PendingLayoutCount() == 0; });
    auto shoot = [&](const char* name) {
        Settle();
        v->viewport()->repaint();
        EXPECT_TRUE(app.frame()->grab().save(shots + "/" + name));
    };
    shoot("view-whole-page.png");
    ASSERT_TRUE(app.Command(ID_ZOOM_FIRST + 12));  // 200 %
    v->ScrollToPosition(QPoint(0, 0));
    shoot("view-zoom-200.png");
    ASSERT_TRUE(app.Command(ID_VIEW_WHOLE_PAGE));
    ASSERT_TRUE(app.Command(ID_VIEW_ROTATED));
    shoot("view-rotated.png");
    ASSERT_TRUE(app.Command(ID_VIEW_ROTATED));
    app.Command(ID_FILE_CLOSE);
    EXPECT_TRUE(app.shown.empty());

    ASSERT_TRUE(app.Open(samples + "/long.tvl"));
    v = app.view();
    ASSERT_TRUE(v);
    SpinUntil([&] { return v->PendingLayoutCount() == 0; });
    Settle();
    // Page 1 to page 300: load, lay out and paint the whole view.
    QElapsedTimer t;
    t.start();
    v->GoToPage(299);
    v->viewport()->repaint();
    qint64 jump = t.nsecsElapsed();
    EXPECT_EQ(app.doc()->pageIndex, 299);
    t.restart();
    v->viewport()->repaint();
    qint64 paint = t.nsecsElapsed();
    std::printf("long sample: page 1 -> 300 with paint %.1f ms; a repaint alone %.1f ms (view %dx%d)\n",
                jump / 1e6, paint / 1e6, v->viewport()->width(), v->viewport()->height());
    shoot("view-long-300.png");
    EXPECT_TRUE(app.shown.empty());
}
