// Links in the view: pressing, dragging off and following them, the history
// entry a jump makes, the zoom and rotation a link carries, going to its
// target anchor, and web addresses (asked first, only safe ones handed on).
#include "view_fixture.h"

#include "app/resource.h"
#include "content/links.h"
#include "content/pageload.h"
#include "services/textservices.h"

#include <QComboBox>

#include <QMouseEvent>
#include <QScrollBar>

#include <functional>

using namespace viewtest;

namespace {

// Link ids are this tag ORed with the link's one-based position in the page's link list, so kLink
// | 1 is the first box below and kLink | 3 the third; zero means no link.
constexpr uint32_t kLink = tvl::kPageLinkSourceTag;

// Three 560 x 800 pages at 112 units per inch (one to one at 100 %). Page 1
// carries the links; `tweak` may change the built links before writing.
const char* kLinkedJson = R"({"resolution": 112, "pages": [
    {"width": 560, "height": 800, "blocks": [],
     "links": [{"box": [100, 100, 200, 50], "page": 3},
               {"box": [100, 200, 200, 50], "go": "next"},
               {"box": [100, 300, 200, 50], "page": 3, "x": 300, "y": 600},
               {"box": [100, 400, 200, 50], "url": "https://example.org/a"}]},
    {"width": 560, "height": 800, "blocks": []},
    {"width": 560, "height": 800, "blocks": []}]})";

// Each test builds its own document in a fresh temporary folder and opens it in a 500 x 600 frame,
// so no test sees another's files, history or settings.
class LinkViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath("Linked.tvl");
        app = std::make_unique<ViewApp>(dir.path());
        app->frame()->resize(500, 600);
        Settle();
        // Addresses handed on for opening are recorded instead of being launched, and the hook
        // reports success, so a test can count exactly what would have opened.
        CViewMain::SetUrlOpener([this](const QUrl& url) {
            opened.push_back(url.toString());
            return true;
        });
    }
    void TearDown() override {
        // The hook is cleared before the application goes, so a later test never calls into this
        // fixture's destroyed `opened` vector.
        CViewMain::SetUrlOpener(nullptr);
        app.reset();
    }

    CViewMain* OpenView(const std::function<void(tvl::builder::Model&)>& tweak = nullptr,
                        const std::string& json = kLinkedJson) {
        // EXPECT rather than ASSERT because this helper returns a value; a failed build still lets
        // OpenLaidOut return null, which each caller then stops on.
        EXPECT_TRUE(MakeDocument(json, path, tweak));
        return app->OpenLaidOut(path);
    }
    // Page index is zero-based, so Page() == 2 means the third page; -1 when no document is open.
    int Page() const { return app->doc() ? app->doc()->pageIndex : -1; }

    // The viewport point showing page point (x, y).
    QPoint At(CViewMain* v, int x, int y) const {
        // Layout scale is in 128ths of a pixel per page unit: with scale 256 the page point (150,
        // 125) lies 300, 250 pixels from the origin before rotation and scrolling are applied.
        ViewLayout L = v->CurrentLayout();
        QPoint pic(L.originX + L.scale * x / 128, L.originY + L.scale * y / 128);
        return v->PictureToScreen(pic, L) - v->GetScrollPosition();
    }
    void Mouse(CViewMain* v, QEvent::Type type, QPoint p, Qt::MouseButtons buttons) {
        // The event's own button is always left; `buttons` is the state after the event, so a
        // release passes NoButton and a drag move passes LeftButton.
        QMouseEvent e(type, QPointF(p), v->viewport()->mapToGlobal(QPointF(p)), Qt::LeftButton, buttons,
                      Qt::NoModifier);
        QCoreApplication::sendEvent(v->viewport(), &e);
        // Settle lets the view finish any repaint or layout the event started before the test
        // looks at it.
        Settle();
    }

    QTemporaryDir dir;
    QString path;
    std::unique_ptr<ViewApp> app;
    std::vector<QString> opened;
};

TEST_F(LinkViewTest, AClickOnAPageLinkShowsItPressedMovesThereAndBackReturns) {
    CViewMain* v = OpenView();
    ASSERT_TRUE(v);
    const QPoint p = At(v, 150, 125);
    EXPECT_EQ(v->LinkAtViewportPoint(p), kLink | 1);
    // Page point (50, 50) lies outside every link box, so no link is found there.
    EXPECT_EQ(v->LinkAtViewportPoint(At(v, 50, 50)), 0u);
    const int entries = v->GetHistory()->Count();

    // Pressing only marks the link; the jump waits for the release.
    Mouse(v, QEvent::MouseButtonPress, p, Qt::LeftButton);
    EXPECT_EQ(v->PressedLink(), kLink | 1);
    // Pressed, the white page under the link shows inverted.
    EXPECT_EQ(v->viewport()->grab().toImage().pixelColor(p), QColor(Qt::black));
    Mouse(v, QEvent::MouseButtonRelease, p, Qt::NoButton);
    EXPECT_EQ(v->PressedLink(), 0u);
    // The first link targets page 3, index 2.
    EXPECT_EQ(Page(), 2);
    EXPECT_EQ(v->DisplayMode(), CViewMain::kModeWholePage);
    EXPECT_EQ(v->GetHistory()->Count(), entries + 1) << "one entry for the jump";

    ASSERT_TRUE(app->Command(ID_VIEW_BACK));
    EXPECT_EQ(Page(), 0);
    // The next-page link moves one page on.
    Mouse(v, QEvent::MouseButtonPress, At(v, 150, 225), Qt::LeftButton);
    Mouse(v, QEvent::MouseButtonRelease, At(v, 150, 225), Qt::NoButton);
    EXPECT_EQ(Page(), 1);
    // `shown` stays empty: page links never put up a message box.
    EXPECT_TRUE(app->shown.empty());
}

TEST_F(LinkViewTest, DraggingOffALinkCancelsIt) {
    CViewMain* v = OpenView();
    ASSERT_TRUE(v);
    const QPoint p = At(v, 150, 125);
    const int entries = v->GetHistory()->Count();
    Mouse(v, QEvent::MouseButtonPress, p, Qt::LeftButton);
    // A move of (3, 4) still counts as a tap, while (10, 0) below is far enough to drop the
    // pressed link.
    Mouse(v, QEvent::MouseMove, p + QPoint(3, 4), Qt::LeftButton);  // still a tap
    EXPECT_EQ(v->PressedLink(), kLink | 1);
    Mouse(v, QEvent::MouseMove, p + QPoint(10, 0), Qt::LeftButton);
    EXPECT_EQ(v->PressedLink(), 0u);
    // Releasing back over the link after the drag-off must not follow it: the page and history
    // stay unchanged.
    Mouse(v, QEvent::MouseButtonRelease, p, Qt::NoButton);
    EXPECT_EQ(Page(), 0);
    EXPECT_EQ(v->GetHistory()->Count(), entries);
    // The next press follows links again.
    Mouse(v, QEvent::MouseButtonPress, p, Qt::LeftButton);
    EXPECT_EQ(v->PressedLink(), kLink | 1);
    Mouse(v, QEvent::MouseButtonRelease, p, Qt::NoButton);
    EXPECT_EQ(Page(), 2);
}

TEST_F(LinkViewTest, HoverShowsAPointingHandAndWhereTheLinkLeads) {
    CViewMain* v = OpenView();
    ASSERT_TRUE(v);
    std::vector<QString> said;
    // Each hover change is reported once: page links as their page number, web links as their
    // address, and an empty string on leaving every link.
    QObject::connect(v, &CViewMain::linkHovered, [&](const QString& s) { said.push_back(s); });
    for (QPoint p : {At(v, 150, 125), At(v, 150, 425), At(v, 30, 30)})
        Mouse(v, QEvent::MouseMove, p, Qt::NoButton);
    EXPECT_EQ(said, (std::vector<QString>{"Page 3", "https://example.org/a", ""}));
    // The last move ended over bare page, so the cursor is back to the arrow.
    EXPECT_EQ(v->viewport()->cursor().shape(), Qt::ArrowCursor);
    Mouse(v, QEvent::MouseMove, At(v, 150, 125), Qt::NoButton);
    EXPECT_EQ(v->viewport()->cursor().shape(), Qt::PointingHandCursor);
}

TEST_F(LinkViewTest, APositionLinkAppliesItsZoomAndScrollsItsTargetIntoView) {
    CViewMain* v = OpenView([](tvl::builder::Model& m) {
        // View mode 1 makes the link carry its own zoom, here 200 %, which becomes the display
        // mode.
        m.pages[0].links[2].viewMode = 1;
        m.pages[0].links[2].zoom = 200;
    });
    ASSERT_TRUE(v);
    v->FollowLink(kLink | 3);
    EXPECT_EQ(Page(), 2);
    EXPECT_EQ(v->DisplayMode(), 200);
    ViewLayout L = v->CurrentLayout();
    const QPoint target(L.originX + L.scale * 300 / 128, L.originY + L.scale * 600 / 128);
    const QPoint scroll = v->GetScrollPosition();
    // The target point should sit at the top left of the viewport unless the scroll bars' range
    // stops it short, hence the clamp to each maximum.
    EXPECT_EQ(scroll.x(), std::min(target.x(), v->horizontalScrollBar()->maximum()));
    EXPECT_EQ(scroll.y(), std::min(target.y(), v->verticalScrollBar()->maximum()));
    EXPECT_TRUE(QRect(scroll, v->viewport()->size()).contains(target));
    ASSERT_TRUE(app->Command(ID_VIEW_BACK));
    EXPECT_EQ(Page(), 0);
    // Back restores both the page and the whole-page mode held before the jump.
    EXPECT_EQ(v->DisplayMode(), CViewMain::kModeWholePage);
}

// Page 3 holds a long column of text and then a short block, the target of
// link 1 (a text range in reading-order block 1), well below the flowed top.
std::string FlowedTargetJson() {
    // Thirty-five filler paragraphs make the flowed text much taller than the short window, so the
    // target block cannot be on screen at the top.
    std::string column;
    for (int i = 0; i < 35; ++i)
        column += std::string(i ? ", " : "") + "\"Paragraph " + std::to_string(i) + " of filler text\"";
    return R"({"resolution": 112, "pages": [
    {"width": 560, "height": 800, "blocks": [],
     "links": [{"box": [100, 100, 200, 50], "page": 3}, {"box": [100, 200, 200, 50], "page": 2}]},
    {"width": 560, "height": 800, "blocks": []},
    {"width": 560, "height": 800, "blocks": [
      {"box": [20, 20, 520, 0], "items": [{"type": "text", "paragraphs": [)" +
           column + R"(]}]},
      {"box": [20, 700, 520, 0], "items": [{"type": "text", "paragraphs": "The target words"}]}]}]})";
}

TEST_F(LinkViewTest, AFlowedLinkOpensFlowedAtItsTargetAndBackReturns) {
    CViewMain* v = OpenView(
        [](tvl::builder::Model& m) {
            tvl::builder::Link& l = m.pages[0].links[0];
            // View mode 2 opens the target in flowed mode, where the scroll goes to the anchored
            // text range rather than to a page point.
            l.viewMode = 2;
            l.target.kind = tvl::builder::kAnchorTextRange;
            l.target.start = {2, 1, 4, 0, 0};
            l.target.end = {2, 1, 10, 0, 0};
        },
        FlowedTargetJson());
    ASSERT_TRUE(v);
    // A short window, so that the flowed text scrolls.
    app->frame()->resize(500, 300);
    Settle();
    const QPoint p = At(v, 150, 125);
    Mouse(v, QEvent::MouseButtonPress, p, Qt::LeftButton);
    Mouse(v, QEvent::MouseButtonRelease, p, Qt::NoButton);
    EXPECT_EQ(Page(), 2);
    ASSERT_EQ(v->DisplayMode(), CViewMain::kModeFlowed);

    // The target's first line is at the top of the window, far down the text.
    tvl::AnchorRange target{tvl::kAnchorText, 1, {2, 1, 4, 0, 0, 0}, {2, 1, 10, 0, 0, 0}};
    tvl::RangeRect r{};
    // `count` gives room for one rectangle; only the first line of the range is needed.
    uint32_t count = 1;
    ASSERT_EQ(tvl::RangeRects(app->doc()->page, true, true, &target, &r, &count), tvl::ERR_NONE);
    // The rectangle's top in page units, converted to viewport pixels by the same 128ths scale as
    // At().
    const int top = v->CurrentLayout().scale * r.top / 128;
    const QPoint scroll = v->GetScrollPosition();
    EXPECT_GT(scroll.y(), v->viewport()->height() / 2) << "the target lies far below the flowed top";
    EXPECT_EQ(scroll.y(), std::min(top, v->verticalScrollBar()->maximum()));

    ASSERT_TRUE(app->Command(ID_VIEW_BACK));
    EXPECT_EQ(Page(), 0);
    EXPECT_EQ(v->DisplayMode(), CViewMain::kModeWholePage);
}

// View mode 3 takes its zoom from what is typed in the zoom box, here 150, rather than from the
// link.
TEST_F(LinkViewTest, LeavingFlowedForAPointTargetTakesTheZoomTypedInTheZoomBox) {
    CViewMain* v = OpenView([](tvl::builder::Model& m) { m.pages[0].links[2].viewMode = 3; });
    ASSERT_TRUE(v);
    ASSERT_TRUE(app->Command(ID_VIEW_FLOWED));
    ASSERT_EQ(v->DisplayMode(), CViewMain::kModeFlowed);
    app->frame()->ZoomField()->setEditText(QStringLiteral("150"));
    v->FollowLink(kLink | 3);
    EXPECT_EQ(Page(), 2);
    EXPECT_EQ(v->DisplayMode(), 150);
}

TEST_F(LinkViewTest, TurnedTheTargetIsInViewToo) {
    CViewMain* v = OpenView([](tvl::builder::Model& m) {
        m.pages[0].links[2].viewMode = 1;
        m.pages[0].links[2].zoom = 200;
        // With the view turned by 270, the target must be mapped through PictureToScreen before it
        // can be checked against the visible rectangle.
        m.pages[0].links[2].rotation = 270;
    });
    ASSERT_TRUE(v);
    v->FollowLink(kLink | 3);
    EXPECT_EQ(Page(), 2);
    EXPECT_EQ(v->Rotation(), 270);
    ViewLayout L = v->CurrentLayout();
    const QPoint target = v->PictureToScreen(
        QPoint(L.originX + L.scale * 300 / 128, L.originY + L.scale * 600 / 128), L);
    EXPECT_TRUE(QRect(v->GetScrollPosition(), v->viewport()->size()).contains(target))
        << target.x() << "," << target.y();
}

// Out-of-range values in the file are clamped: per these cases a zoom of 0 becomes 10, one above
// 300 becomes 300, a negative one gives the whole page, and any rotation but 270 leaves the view
// unturned.
TEST_F(LinkViewTest, ALinksZoomAndRotationComeFromTheFileAndAreKeptInRange) {
    struct Case {
        int16_t zoom, rotation;
        int mode, viewRotation;
    } cases[] = {
        {0, 0, 10, 0},        // zoom 0 would divide by zero
        {30000, 0, 300, 0},   // a huge zoom would overflow
        {-3, 0, CViewMain::kModeWholePage, 0},
        {150, 90, 150, 0},    // only 0 and 270 turn the view
        {150, 270, 150, 270},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zoom);
        // A file of its own: a reopened one would come back where it was left.
        path = dir.filePath(QString("Zoom%1_%2.tvl").arg(c.zoom).arg(c.rotation));
        CViewMain* v = OpenView([&c](tvl::builder::Model& m) {
            m.pages[0].links[0].viewMode = 1;
            m.pages[0].links[0].zoom = c.zoom;
            m.pages[0].links[0].rotation = c.rotation;
        });
        ASSERT_TRUE(v);
        v->FollowLink(kLink | 1);
        EXPECT_EQ(Page(), 2);
        EXPECT_EQ(v->DisplayMode(), c.mode);
        EXPECT_EQ(v->Rotation(), c.viewRotation);
        // Closing leaves the next case to open a fresh view with no carried-over zoom or rotation.
        app->Command(ID_FILE_CLOSE);
    }
}

TEST_F(LinkViewTest, WebLinksAskFirstAndOpenOnlySafeAddresses) {
    struct Case {
        const char* address;
        bool opens;
    } cases[] = {
        {"https://example.org/a?b=c#d", true},
        {"http://example.org", true},
        {"mailto:reader@example.org", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"relative/page.html", false},
        {"//example.org/no-scheme", false},
        {"gopher://example.org", false},
        {"foo:bar", false},
        {"http://", false},
        {"https://exa mple.org", false},
        {"https://example.org/\x7f", false},
    };
    // One 100 x 10 link per case, 20 units apart down the page; each starts with a placeholder
    // address that the tweak then replaces, so raw addresses with spaces or control bytes reach
    // the file without going through JSON.
    std::string json = R"({"resolution": 112, "pages": [{"width": 560, "height": 800, "blocks": [], "links": [)";
    for (size_t i = 0; i < std::size(cases); ++i)
        json += std::string(i ? ", " : "") + R"({"box": [0, )" + std::to_string(i * 20) +
                R"(, 100, 10], "url": "https://placeholder.invalid"})";
    json += "]}]}";
    CViewMain* v = OpenView(
        [&](tvl::builder::Model& m) {
            for (size_t i = 0; i < std::size(cases); ++i)
                m.pages[0].links[i].address = cases[i].address;
        },
        json);
    ASSERT_TRUE(v);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].address);
        app->shown.clear();
        opened.clear();
        // The fixture answers the confirmation with Yes; the prompt shows the address itself.
        app->answer = IDYES;
        v->FollowLink(kLink | uint32_t(i + 1));
        Settle();
        ASSERT_GE(app->shown.size(), 1u);
        EXPECT_EQ(app->shown[0].caption, "Follow Link?");
        EXPECT_EQ(app->shown[0].text, QString::fromUtf8(cases[i].address));
        if (cases[i].opens) {
            ASSERT_EQ(opened.size(), 1u);
            EXPECT_EQ(app->shown.size(), 1u);
        } else {
            EXPECT_TRUE(opened.empty());
            ASSERT_EQ(app->shown.size(), 2u);
            EXPECT_EQ(app->shown[1].text, LoadStringRes(IDS_LINK_NOT_OPENED));
        }
        // No: nothing opens, nothing more is said.
        app->shown.clear();
        opened.clear();
        app->answer = IDNO;
        v->FollowLink(kLink | uint32_t(i + 1));
        Settle();
        EXPECT_EQ(app->shown.size(), 1u);
        EXPECT_TRUE(opened.empty());
        // Following a web link, whether opened or not, never changes the page.
        EXPECT_EQ(Page(), 0);
    }
}

}  // namespace
