// The page view: shows the current page of the open document as a scaled
// picture (Whole Page or a zoom percent), optionally turned a quarter turn
// counter-clockwise (Rotated) and over the whole screen (Full Screen); moves
// between pages; keeps the back/forward history; remembers each document's
// display state between opens.
//
// Coordinates. The "picture" is the page scaled (scale 128 = one pixel per
// page unit) and placed at (originX, originY). The view scrolls over the
// picture, or over the picture turned when rotated: a scrolled screen pixel
// (sx, sy) then shows picture pixel (R - 1 - sy, sx), R being the picture
// width when the view scrolls vertically and the client height otherwise.
//
// Painting renders exactly the damaged rectangle with the engine into a new
// 24-bit buffer (at device pixels) and copies it to the screen; no page bitmap
// outlives a paint. Scrolling moves the pixels already shown, so only the
// uncovered strip is rendered.
#pragma once

#include "app/framework.h"
#include "loading/anchor.h"
#include "platform/errors.h"
#include "view/history.h"

#include <QImage>
#include <QUrl>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class CDocMain;
class QMenu;

namespace tvl {
struct PageInfo;
struct RangeRect;
}

// The page laid out for one display mode; computed on demand, never stored.
struct ViewLayout {
    int width = 0, height = 0;    // the scaled page, pixels (W, H)
    int originX = 0, originY = 0; // the page's top-left inside the picture
    int scale = 128;              // 128 = 1:1
    bool needsVertical = false;   // taller than the view along the screen's vertical axis
    bool needsHorizontal = false;
    bool valid = false;           // false: no page (or a page with no size)
};

// Everything the layout depends on.
struct LayoutInput {
    int mode = -1;        // -1 Whole Page, -2 Flowed, 10..300 zoom
    int rotation = 0;     // 0 or 270
    int viewW = 0, viewH = 0;
    int screenDpi = 112;
    int pageW = 0, pageH = 0, resX = 0;
    int flowedSize = 2;
    int flowedHeight = 0;
    int verticalBarWidth = 0, horizontalBarHeight = 0;
};

class CViewMain : public CScrollView {
    Q_OBJECT
public:
    static constexpr int kModeWholePage = -1;
    static constexpr int kModeFlowed = -2;
    // The tools (the "Tool" setting).
    static constexpr int kToolHand = 0;
    static constexpr int kToolZoom = 1;
    static constexpr int kToolSelect = 2;
    static constexpr int kToolHighlighter = 3;
    static constexpr std::array<int16_t, 15> zoomLevels = {10, 15, 20, 25, 33, 50, 66, 75,
                                                           100, 125, 150, 175, 200, 250, 300};

    CViewMain();
    ~CViewMain() override;

    CDocMain* GetDocMain() const;

    static ViewLayout ComputeLayout(const LayoutInput& in);
    // The layout of the current page in the current mode and view size.
    ViewLayout CurrentLayout() const;
    // Pixels per inch at 100 %: the screen's, with 96 taken as 112.
    static int ScreenDpi();

    // What Update does after laying the page out again.
    // How far a press may move and still be a tap on the page (pixels).
    static constexpr int kTapSlop = 4;
    enum UpdateHint : int {
        kHintRelayout = 0,    // keep the scroll position as far as the new limits allow
        kHintScrollTo = 1,    // scroll to point (scrolled pixels)
        kHintCentreOn = 2,    // centre on point (page units)
        kHintPageTop = 3,     // the top of the page
        kHintPageBottom = 4,  // the bottom of the page
    };
    void Update(UpdateHint hint, QPoint point = QPoint());
    void OnUpdate(CScrollView* sender, intptr_t hint) override;
    void OnInitialUpdate() override;
    // Keeps the display state for the next open and leaves full screen.
    void OnDestroyView();

    // The rendered picture of a rectangle in scrolled coordinates, at the
    // screen's device pixel ratio; null when nothing could be rendered.
    QImage RenderRect(const QRect& rect) const;

    // ---- display modes
    void OnWholePage();
    void OnZoomLevel(int commandId);
    // A percent from the tool bar's zoom box.
    void SetZoomFromBox(int percent);
    // A percent from the Zoom dialog.
    void ApplyZoomFromDialog(int percent);
    // The zoom in force as a percent: the zoom view's own, or what Whole
    // Page (or Flowed) comes to on this screen; 0 without a page.
    int EffectiveZoomPercent() const;
    // One zoom level up or down from the zoom in force (Ctrl + / Ctrl -).
    void StepZoom(bool in);
    // The zoom percent that makes a rectangle of rectW x rectH page units
    // fill a client of clientW x clientH pixels, 10 to 300; 0 for a
    // rectangle without width or height. Wide arithmetic: no size overflows.
    static int ZoomForRectangle(long long rectW, long long rectH, int clientW, int clientH, int resX, int screenDpi);
    // Zooms so that the client rectangle (viewport pixels) fills the view.
    void ZoomToRectangle(const QRect& client);
    void OnRotated();
    void OnFullScreen();

    // ---- flowed text (viewflowed.cpp)
    void OnFlowed();
    // Text sizes 0..4, Smallest..Largest.
    void OnFlowedSize(int size);
    // Reflows the current page for the flowed width and text size unless its
    // reflow still fits them; false after an error was reported.
    bool EnsureReflowed();
    // A tap in Whole Page on a block of flowable text opens Flowed with that
    // block at the top; false (nothing changes) when there is none.
    bool OpenFlowedAtPoint(QPoint viewportPoint);
    // The scroll position that pages the flowed view by whole lines from
    // `position` (pixels along the text), or -1 to page plainly.
    int FlowedPageTarget(bool forward, int position, int extent) const;
    uint16_t FlowedHeight() const { return flowedHeight; }

    // ---- navigation
    // Moves to page index (0-based): 0, or the page-load error (already
    // reported, and the document is being closed).
    tvl::ErrorCode GoToPage(int index, bool fromUpKey = false);
    void OnBack();
    void OnForward();
    void MoveThroughHistory(bool forward);
    void OnPrevPage();
    void OnNextPage();
    void OnFirstPage();
    void OnLastPage();
    // Goes to an anchor's page and scrolls its area (or its block) into view:
    // to its top-left corner with keepInView, else only as far as needed.
    // One history entry.
    void GoToAnchor(const tvl::AnchorRange& anchor, bool keepInView);

    // ---- links (viewlinks.cpp)
    // Opens a web address that passed IsOpenableAddress; true when it was
    // handed on. Tests install their own; null restores the desktop's.
    using UrlOpener = std::function<bool(const QUrl&)>;
    static void SetUrlOpener(UrlOpener opener);
    // Only absolute http and https addresses with a host, and mailto
    // addresses, that parse strictly; never a local file or a program.
    static bool IsOpenableAddress(const QString& address, QUrl* url = nullptr);
    // Follows link `id` of the current page, as releasing the stylus on it does.
    void FollowLink(uint32_t id);
    // The link under a viewport point, 0 for none.
    uint32_t LinkAtViewportPoint(QPoint point) const;
    uint32_t PressedLink() const { return m_pressedLink; }
    // What the status bar and tooltip say of a link: its address or "Page N".
    QString LinkDescription(uint32_t id) const;

    // ---- bookmarks, notes and highlights (viewannots.cpp)
    // Whether the document takes a change of this kind now; when it does
    // not, the reader is told why (string `unsupported` for a document
    // without room for it, 1707 read-only) and false comes back.
    bool CanChangeAnnotations(bool bookmarks, unsigned unsupported);
    // Add Bookmark: asks for the name and keeps the place shown as the last
    // personal bookmark. The new id, or 0 (refused, cancelled or failed, and
    // said so).
    uint32_t AddBookmarkHere();
    // Add Note: asks for the text and attaches the note to the current page.
    uint32_t AddNoteHere();
    // Removes the note or highlight added last (the Undo state).
    void UndoAnnotation();
    bool CanUndoAnnotation() const;
    void ClearUndoAnnotation();
    // Goes where a bookmark (document or personal) leads.
    void GoToBookmark(uint32_t id);
    // Shows the place of a note or highlight.
    void GoToComment(uint32_t id);
    // The note or highlight under a viewport point: a highlight's words or a
    // note's mark; 0 for none.
    uint32_t CommentAtViewportPoint(QPoint point) const;
    uint32_t CurrentComment() const { return m_currentComment; }
    void SetCurrentComment(uint32_t id) { m_currentComment = id; }
    // The comment menu's commands on the current comment.
    void EditCurrentComment();
    void DeleteCurrentComment();
    void ColorCurrentComment();
    // The comment menu (Edit..., Delete, Color...), its states set for the
    // current comment.
    QMenu* CommentMenu();
    // After any change of bookmarks or comments: redraws and tells the panels.
    void AnnotationsChanged();
    // ---- selection, copy and highlighting (viewselect.cpp)
    // The selection: a text range (possibly over several pages; the part on
    // the current page is drawn inverted), or kind 0 when there is none.
    const tvl::AnchorRange& Selection() const { return m_selection; }
    bool HasSelection() const { return m_selection.valid != 0 && m_selection.kind == tvl::kAnchorText; }
    void SetSelection(const tvl::AnchorRange& range);
    void ClearSelection();
    // The text between two viewport points, or the word under one.
    void SelectBetween(QPoint from, QPoint to);
    void SelectWordAt(QPoint point);
    void OnSelectAll();
    void OnCopy();
    QString SelectionText() const;
    // The selection's part on its first page becomes a highlight in the
    // highlighter colour; the selection is cleared. The new id, or 0.
    uint32_t HighlightSelection();
    void SetTool(int tool);
    void OnHighlighterColor();
    // The selection's rectangles on the current page, scrolled pixels.
    std::vector<QRect> SelectionScreenRects() const;
    // The rectangles of any range on the current page, scrolled pixels.
    std::vector<QRect> RangeScreenRects(const tvl::AnchorRange& range) const;

    // ---- find (viewfind.cpp)
    void OnFind();
    // Searches for the first history entry: direction 1 down, 0 up, -1 as
    // the FindDirection setting. Runs to a match, the end, or a cancel.
    void FindNext(int direction = -1);
    bool IsSearching() const { return m_searching; }
    // Tests: the delay before the progress window shows (500 ms), and a
    // call before each page is searched once events are being looked at.
    static int& SearchProgressDelay();
    static std::function<void(int page)>& SearchStepHook();
    // ---- printing (viewprint.cpp)
    // While a print job runs the view paints the picture it showed when the
    // job began and keeps away from the engine; afterwards it lays the page
    // out again (a Flowed view reflows).
    void BeginPrinting();
    void EndPrinting();
    bool IsPrinting() const { return m_printing; }

    // ---- state, for the frame, tool bars and tests
    int DisplayMode() const { return displayMode; }
    int Rotation() const { return rotation; }
    bool IsFullScreen() const { return fullScreen != 0; }
    int FlowedSize() const { return flowedSize; }
    const History* GetHistory() const { return history.get(); }
    // Pending window-layout requests (at most one).
    int PendingLayoutCount() const { return m_layoutPending ? 1 : 0; }
    // The scrolled point shown at screen pixel of the client.
    QPoint PictureToScreen(QPoint picture, const ViewLayout& layout) const;
    QPoint ScreenToPicture(QPoint screen, const ViewLayout& layout) const;

    // Counters of the paint path (tests and measurements).
    struct PaintStats {
        int paints = 0;
        qint64 pixels = 0;  // logical pixels rendered
    };
    PaintStats& Stats() { return m_stats; }

signals:
    // After every update of the view: tool bars refresh their state.
    void viewStateChanged();
    // The pointer entered a link (its description) or left one (empty).
    void linkHovered(const QString& description);
    // Bookmarks, notes or highlights of the document changed.
    void annotationsChanged();

protected:
    void OnDraw(QPainter& painter, const QRect& dirtyInPicture) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void OnLButtonDown(QPoint point) override;
    void OnMouseMove(QPoint point) override;
    void OnLButtonUp(QPoint point) override;
    void OnTapAndHold(QPoint point) override;
    void OnLButtonDblClk(QPoint point) override;

private:
    void RegisterCommands();
    void RegisterSelectCommands();
    void RegisterFindCommands();
    // A viewport point in page units of the content shown (the reflowed one
    // in Flowed), and the scale that content's block scales are relative to.
    bool ViewportToPage(QPoint point, int16_t* x, int16_t* y, int16_t* scale) const;
    void DrawSelection(QPainter& painter, const QRect& dirty);
    // Repaints what the selection covers now and what it covered before.
    void RepaintSelection(const std::vector<QRect>& before);
    // Why annotations cannot be added (0 when they can), told to the user.
    bool RefuseHighlighting();
    void ApplyHighlighterIcon();

    // The view area: what the page may fill.
    QSize ViewArea() const;
    void ApplyScrollSizes(const ViewLayout& layout);
    void ScrollToPoint(QPoint point, const ViewLayout& layout);
    void CenterOnPicturePoint(QPoint picture, const ViewLayout& layout);
    // The page point at the centre of the client (page units).
    QPoint CentrePagePoint(const ViewLayout& layout) const;
    int PictureRows(const ViewLayout& layout) const;  // R of the rotation geometry

    void RecordBefore();
    void RecordAfter();
    int16_t ScrollX16() const;
    int16_t ScrollY16() const;
    bool IsZoom() const { return displayMode >= 10; }
    void SetZoomKeepingCentre(int percent);
    // Shows the page in the current mode at the reader's last position there,
    // else with Update(fallback).
    void ShowInMode(UpdateHint fallback);
    tvl::ErrorCode LoadPageReporting(int index);
    // After page `previous` was left for one that failed with err: back on
    // `previous` (-1: none), or the document closes.
    void RecoverFromFailedLoad(tvl::ErrorCode err, int previous);
    void PostWindowLayout(UpdateHint hint, QPoint point);
    void ApplyWindowLayout();
    void RefreshCommandState();
    void ShowZoomDialog();
    // Flowed text helpers (viewflowed.cpp).
    void OnFlowedScrollAction(bool horizontal, int action);
    void FlowedKey(int key);
    void DrawNoFlowedNotice(QPainter& painter);
    // A stylus up that was a tap (no link under it) in Whole Page.
    void OpenFlowedOnTap(QPoint up);
    // A tap in Whole Page on a block that does not flow: a block of a
    // special kind is shown at 100 % from its top-left corner, any other is
    // zoomed to fill the view. False when no such block is under the point.
    bool ZoomIntoBlockAtPoint(QPoint point);

    // Links: the pressed one's look and the hover feedback.
    QRect LinkScreenRect(uint32_t id) const;  // scrolled pixels, empty when none
    void SetPressedLink(uint32_t id);
    void UpdateLinkHover(QPoint point);
    void OpenWebAddress(const QString& address);
    void ApplyLinkZoom(int16_t zoom);
    // Where a link or a bookmark leads: a web address is offered to the
    // browser; otherwise the view's look (rotation, mode, zoom) first, then
    // the place, as one history entry. `goToTarget` false leaves a position
    // link's page alone (its target did not come through).
    struct LinkPlace {
        int linkType = 0;
        int viewMode = 0;
        int16_t zoom = 0;
        int rotation = -1;
        tvl::AnchorRange target{};
        bool goToTarget = true;
        QString address;
    };
    void GoToLinkPlace(const LinkPlace& place);
    // The zoom in the frame's zoom box (100 without a frame that has one).
    int ZoomBoxPercent() const;
    // Flowed: scrolls the anchor's first rectangle in the reflowed content
    // into view. False when the anchor has no flowable text here.
    bool GoToAnchorFlowed(const tvl::AnchorRange& anchor);

    // Annotations (viewannots.cpp).
    void RegisterAnnotationCommands();
    // The trimmed text of the selection, proposed as a name or a note.
    QString ProposedAnnotationText() const;
    uint32_t m_currentComment = 0;
    QMenu* m_commentMenu = nullptr;
    bool m_printing = false;
    QImage m_printPicture;
    bool m_relayoutAfterPrint = false;

    uint32_t m_pressedLink = 0;
    uint32_t m_hoverLink = 0;
    QPoint m_downPoint;
    bool m_ignoreLinks = false;

    int16_t displayMode = kModeWholePage;
    int32_t rotation = 0;
    int32_t fullScreen = 0;
    int16_t flowedSize = 2;
    uint16_t flowedHeight = 0;
    int32_t recordHistory = 1;
    std::unique_ptr<History> history;

    bool m_initialised = false;
    bool m_layoutPending = false;
    UpdateHint m_layoutHint = kHintRelayout;
    QPoint m_layoutPoint;
    bool m_inUpdate = false;
    int m_wheelAccum = 0;
    mutable PaintStats m_stats;
    // Elements of the last rendering that named no shape (a damaged page).
    mutable uint32_t m_missingShapes = 0;
    // Pages already reported as damaged, by index (told once per document).
    std::vector<int> m_damagedReported;
    void NoteDamagedPage();

    // The pointer's gesture in progress.
    enum class Track { Idle, ZoomRectangle, Pan, Select };
    Track m_track = Track::Idle;
    QPoint m_lastPoint;  // the pan's last point; the press is m_downPoint
    // What the tool does with a press, a drag and a release that are not on
    // a link (the link handling calls these).
    void ToolButtonDown(QPoint point);
    void ToolMouseMove(QPoint point);
    void ToolButtonUp(QPoint point);
    class QRubberBand* m_band = nullptr;
    // What the current reflow was made for: device width and scale.
    int m_flowedWidth = -1;
    int m_flowedScale = -1;
    tvl::AnchorRange m_selection{};
    bool m_searching = false;
};
