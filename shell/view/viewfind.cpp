// The view's Find and Find Next: the Find dialog with its history, and the
// search through the document page by page, forward or backward, with the
// wrap-around question, the progress window and the match shown as the
// selection. See viewmain.h.
//
// The search runs on the interface thread inside the command, one page at a
// time. Once it has run for a while it looks at the event queue between
// pages, so that the progress window paints and a click or Esc cancels; all
// other input is swallowed while it runs, a request to close the main window
// waits until it has ended (then it is made again), and a document handed
// over by a second instance waits in the modal state. Nothing else reaches
// the engine in the middle of a search.
#include "app/appmain.h"
#include "app/docmain.h"
#include "app/resource.h"
#include "app/settings.h"
#include "dialogs/finddlg.h"
#include "dialogs/findprogress.h"
#include "services/annotservices.h"
#include "services/docservices.h"
#include "services/textservices.h"
#include "view/viewmain.h"

#include <QApplication>
#include <QKeyEvent>

#include <climits>
#include <memory>
#include <vector>

namespace {

// The engine's search flags.
constexpr uint16_t kMatchCase = 1;
constexpr uint16_t kWholeWords = 2;
constexpr uint16_t kBackward = 4;

// Input while a search runs. A press or Esc cancels it (only once the
// search has started looking at events), other input is dropped, and a close
// of the main window is held back and remembered.
class SearchGuard : public QObject {
public:
    SearchGuard() { qApp->installEventFilter(this); }
    ~SearchGuard() override { qApp->removeEventFilter(this); }
    SearchGuard(const SearchGuard&) = delete;
    SearchGuard& operator=(const SearchGuard&) = delete;

    bool cancelled = false;
    bool closeAsked = false;
    // Input that was queued before the search began is dropped, not taken
    // as a cancel.
    bool discarding = false;
    // A question box is up: it takes its input as usual.
    bool passInput = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::Close:
            if (watched == AfxGetMainWnd()) {
                closeAsked = true;
                event->ignore();
                return true;
            }
            return false;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::NonClientAreaMouseButtonPress:
        case QEvent::TouchBegin:
        case QEvent::TabletPress:
            if (passInput)
                return false;
            if (!discarding)
                cancelled = true;
            return true;
        case QEvent::KeyPress:
            if (passInput)
                return false;
            if (!discarding && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
                cancelled = true;
            return true;
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseMove:
        case QEvent::NonClientAreaMouseButtonRelease:
        case QEvent::NonClientAreaMouseButtonDblClick:
        case QEvent::NonClientAreaMouseMove:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletMove:
        case QEvent::TabletRelease:
        case QEvent::Drop:
        case QEvent::DragEnter:
        case QEvent::DragMove:
            return !passInput;
        default:
            return false;
        }
    }
};

// Positions compare by page, block, glyph; the end value is above all others.
int ComparePosition(int page, int block, int glyph, const tvl::AnchorPosition& b) {
    auto key = [](int v) { return v == tvl::kAnchorEnd ? INT_MAX : v; };
    const int a3[3] = {key(page), key(block), key(glyph)};
    const int b3[3] = {key(b.page), key(b.block), key(b.glyph)};
    for (int i = 0; i < 3; ++i)
        if (a3[i] != b3[i])
            return a3[i] < b3[i] ? -1 : 1;
    return 0;
}

tvl::AnchorRange PageStart(int page, bool down) {
    tvl::AnchorRange r{};
    r.kind = tvl::kAnchorText;
    r.valid = 0;
    const int16_t at = down ? 0 : tvl::kAnchorEnd;
    r.start = tvl::AnchorPosition{int16_t(page), at, at, 0, 0, 0};
    r.end = r.start;
    return r;
}

}  // namespace

int& CViewMain::SearchProgressDelay() {
    static int delay = 500;
    return delay;
}

std::function<void(int)>& CViewMain::SearchStepHook() {
    static std::function<void(int)> hook;
    return hook;
}

void CViewMain::OnFind() {
    CDocMain* doc = GetDocMain();
    if (!doc || !doc->document || m_searching)
        return;
    if (tvl::GetFormatVersion(doc->document) < 0x0200) {
        AfxMessageBox(IDS_NO_FINDING, MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    CFindDlg dlg(this);
    dlg.m_history = AppSettings.FindHistory;
    dlg.m_wholeWords = AppSettings.FindWholeWords;
    dlg.m_matchCase = AppSettings.FindMatchCase;
    dlg.m_direction = AppSettings.FindDirection;
    if (dlg.DoModal() != IDOK || dlg.m_text.isEmpty())
        return;
    CFindDlg::AddToHistory(AppSettings.FindHistory, dlg.m_text);
    AppSettings.FindWholeWords = dlg.m_wholeWords;
    AppSettings.FindMatchCase = dlg.m_matchCase;
    if (dlg.m_direction >= 0)
        AppSettings.FindDirection = dlg.m_direction;
    if (CFrameWnd* frame = GetParentFrame()) {
        frame->UpdateAllCommandActions();
        frame->PostCommand(ID_EDIT_FIND_NEXT);
    }
}

void CViewMain::FindNext(int direction) {
    CDocMain* doc = GetDocMain();
    if (!doc || !doc->document || !doc->page || !m_initialised || m_searching)
        return;
    if (tvl::GetFormatVersion(doc->document) < 0x0200) {
        AfxMessageBox(IDS_NO_FINDING, MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    tvl::ClearUndoComment(doc->document);
    if (AppSettings.FindHistory.isEmpty())
        return;
    const QString pattern = AppSettings.FindHistory.first();
    std::vector<uint16_t> units(size_t(pattern.size()) + 1, 0);
    std::copy(pattern.utf16(), pattern.utf16() + pattern.size(), units.begin());
    const bool down = direction < 0 ? AppSettings.FindDirection != 0 : direction != 0;
    const uint16_t flags = uint16_t((down ? 0 : kBackward) | (AppSettings.FindMatchCase ? kMatchCase : 0) |
                                    (AppSettings.FindWholeWords ? kWholeWords : 0));
    const int pageCount = doc->PageCount();
    if (pageCount <= 0)
        return;

    // From the selection when it is on this page, else from the page's
    // start (down) or end (up).
    const bool fromSelection = HasSelection() && m_selection.start.page == doc->pageIndex;
    tvl::AnchorRange range = fromSelection ? m_selection : PageStart(doc->pageIndex, down);
    const tvl::AnchorRange startRange = range;
    const int startPage = doc->pageIndex;
    const bool fromVeryStart = down && !fromSelection && startPage == 0;

    enum class Outcome { Found, NotFound, Cancelled, Refused, Failed };
    Outcome outcome = Outcome::NotFound;
    tvl::ErrorCode err = tvl::ERR_NONE;
    bool closeAsked = false;
    m_searching = true;
    {
        CModalScope modal;
        SearchGuard guard;
        std::unique_ptr<CSearchProgressWnd> progress;
        // Clicks made before the search began are not a cancel.
        guard.discarding = true;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        guard.discarding = false;
        uint32_t started = GetTickCount();
        bool wrapped = false;
        int page = startPage;
        for (;;) {
            if (progress || GetTickCount() - started >= uint32_t(std::max(0, SearchProgressDelay()))) {
                if (SearchStepHook())
                    SearchStepHook()(page);
                QCoreApplication::processEvents(QEventLoop::AllEvents);
                if (guard.cancelled) {
                    outcome = Outcome::Cancelled;
                    break;
                }
                if (!progress)
                    progress = std::make_unique<CSearchProgressWnd>(window());
                progress->SetLines(FormatStringRes(IDS_SEARCHING_PAGE, {page + 1}),
                                   FormatStringRes(IDS_SEARCH_TEXT, {pattern}), LoadStringRes(IDS_TAP_TO_CANCEL));
                if (!progress->isVisible())
                    progress->show();
                progress->repaint();
            }
            // The current page is searched as loaded; others are loaded for
            // the search (when their text is not cached) and let go again.
            tvl::Page* loaded = page == doc->pageIndex ? doc->page : nullptr;
            err = tvl::FindInPage(doc->document, loaded, units.data(), flags, &range);
            if (err != tvl::ERR_NONE) {
                outcome = Outcome::Failed;
                break;
            }
            if (range.valid) {
                outcome = Outcome::Found;
                break;
            }
            int next = down ? page + 1 : page - 1;
            const bool wraps = next < 0 || next >= pageCount;
            if (wraps) {
                next = down ? 0 : pageCount - 1;
                // A second wrap means every page was searched (going up from
                // the first page would otherwise never end).
                if (wrapped || fromVeryStart) {
                    outcome = Outcome::NotFound;
                    break;
                }
                progress.reset();
                guard.passInput = true;
                const int answer = AfxMessageBox(LoadStringRes(down ? IDS_WRAP_DOWN : IDS_WRAP_UP),
                                                 MB_YESNO | MB_ICONQUESTION);
                guard.passInput = false;
                if (answer != IDYES) {
                    outcome = Outcome::Refused;
                    break;
                }
                wrapped = true;
                started = GetTickCount();
            }
            if (wrapped && (down ? ComparePosition(next, 0, 0, startRange.start) >= 0 : next < startPage)) {
                outcome = Outcome::NotFound;
                break;
            }
            page = next;
            range = PageStart(page, down);
        }
        progress.reset();
        closeAsked = guard.closeAsked;
    }
    m_searching = false;

    switch (outcome) {
    case Outcome::Found:
        ClearSelection();
        GoToAnchor(range, false);
        if (GetDocMain() && GetDocMain()->page)
            SetSelection(range);
        break;
    case Outcome::NotFound:
        // The pattern is an insert, never a format.
        AfxMessageBox(FormatStringRes(IDS_NOT_FOUND, {pattern}), MB_OK | MB_ICONINFORMATION);
        break;
    case Outcome::Failed:
        if (CAppMain* app = AppMain())
            app->ReportError(err, doc->GetPathName());
        break;
    case Outcome::Cancelled:
    case Outcome::Refused:
        break;
    }
    // A close asked for during the search is made now.
    if (closeAsked)
        if (QWidget* main = AfxGetMainWnd())
            QMetaObject::invokeMethod(main, "close", Qt::QueuedConnection);
}

void CViewMain::RegisterFindCommands() {
    OnCommand(ID_EDIT_FIND, [this] { OnFind(); });
    OnUpdateCommand(ID_EDIT_FIND, [this](CCmdUI& ui) {
        CDocMain* doc = GetDocMain();
        ui.Enable(doc && doc->document && !m_searching);
    });
    OnCommand(ID_EDIT_FIND_NEXT, [this] { FindNext(); });
    OnUpdateCommand(ID_EDIT_FIND_NEXT, [this](CCmdUI& ui) {
        CDocMain* doc = GetDocMain();
        ui.Enable(doc && doc->document && !m_searching && !AppSettings.FindHistory.isEmpty());
    });
}
