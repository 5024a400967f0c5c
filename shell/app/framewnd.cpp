// The frame; see framewnd.h.
#include "app/framewnd.h"

#include "app/document.h"
#include "app/scrollview.h"
#include "app/winapp.h"

#include <QAction>
#include <QCloseEvent>
#include <QMenu>
#include <QMenuBar>
#include <QVariant>

CFrameWnd::CFrameWnd(QWidget* parent) : QMainWindow(parent) {}

CFrameWnd::~CFrameWnd() {
    CWinApp* app = AfxGetApp();
    // Clears the application's pointer to this frame, so CreateNewFrame builds a new frame instead
    // of returning a deleted one.
    if (app && app->m_pMainWnd == this)
        app->m_pMainWnd = nullptr;
}

bool CFrameWnd::OnCmdMsg(int id, CmdPhase phase, CCmdUI* ui) {
    return DispatchOwn(id, phase, ui);
}

bool CFrameWnd::RouteCmdMsg(int id, CmdPhase phase, CCmdUI* ui) {
    // Order: the active view, then this frame's own handlers, then the application; the first
    // target that takes the command ends the search.
    if (CScrollView* view = m_activeView.data())
        if (view->OnCmdMsg(id, phase, ui))
            return true;
    if (OnCmdMsg(id, phase, ui))
        return true;
    CWinApp* app = AfxGetApp();
    return app && app->OnCmdMsg(id, phase, ui);
}

bool CFrameWnd::ExecuteCommand(int id) {
    // The command may close and delete this frame; the guard stops the action refresh when that
    // happens.
    QPointer<CFrameWnd> self(this);
    bool handled = RouteCmdMsg(id, CmdPhase::Execute, nullptr);
    if (self)
        UpdateAllCommandActions();
    return handled;
}

void CFrameWnd::PostCommand(int id) {
    // Queued: the command runs from the event loop after the current handler has returned.
    QMetaObject::invokeMethod(this, [this, id] { ExecuteCommand(id); }, Qt::QueuedConnection);
}

void CFrameWnd::UpdateCmdUI(CCmdUI& ui) {
    // Without an update handler, the item is enabled exactly when some target has a handler for
    // it.
    if (!RouteCmdMsg(ui.m_nID, CmdPhase::Update, &ui))
        ui.Enable(RouteCmdMsg(ui.m_nID, CmdPhase::Probe, nullptr));
}

int CFrameWnd::CommandId(const QAction* action) {
    QVariant v = action->property("tvlCommandId");
    // Actions without the property give 0, which UpdateActionsOf skips.
    return v.isValid() ? v.toInt() : 0;
}

QAction* CFrameWnd::CreateCommandAction(int id, const QString& text, QObject* owner) {
    auto* action = new QAction(text, owner ? owner : this);
    action->setProperty("tvlCommandId", id);
    connect(action, &QAction::triggered, this, [this, id] { ExecuteCommand(id); });
    if (auto* menu = qobject_cast<QMenu*>(owner)) {
        menu->addAction(action);
        // The menu is marked so that only one aboutToShow connection is made, however many actions
        // it holds; its items are then refreshed each time it opens.
        if (!menu->property("tvlWatched").toBool()) {
            menu->setProperty("tvlWatched", true);
            connect(menu, &QMenu::aboutToShow, this, [this, menu] { UpdateActionsOf(menu->actions()); });
        }
    }
    return action;
}

void CFrameWnd::UpdateActionsOf(const QList<QAction*>& actions) {
    for (QAction* action : actions) {
        int id = CommandId(action);
        if (id == 0)
            continue;
        CCmdUI ui(id);
        UpdateCmdUI(ui);
        action->setEnabled(ui.m_enabled);
        // Once it has been checked, an action stays checkable; an action that is never checked
        // keeps its own setting.
        action->setCheckable(ui.m_checked || action->isCheckable());
        action->setChecked(ui.m_checked);
        if (ui.m_textSet)
            action->setText(ui.m_text);
    }
}

void CFrameWnd::UpdateAllCommandActions() {
    UpdateActionsOf(findChildren<QAction*>());
}

void CFrameWnd::SetActiveView(CScrollView* view) {
    // A null view clears the active view but leaves the central widget in place.
    m_activeView = view;
    if (view)
        PlaceView(view);
}

void CFrameWnd::PlaceView(CScrollView* view) {
    setCentralWidget(view);
}

void CFrameWnd::OnViewRemoved(CScrollView* view) {
    if (m_activeView == view)
        m_activeView = nullptr;
}

CDocument* CFrameWnd::GetActiveDocument() const {
    return m_activeView ? m_activeView->GetDocument() : nullptr;
}

QRect CFrameWnd::ScreenRect() const {
    QWidget* client = centralWidget();
    // Origin 0,0 with the size of the central widget, or of the whole frame when there is none.
    return QRect(QPoint(0, 0), client ? client->size() : size());
}

void CFrameWnd::SetFullScreen(bool on) {
    if (on) {
        menuBar()->hide();
        showFullScreen();
    } else {
        menuBar()->show();
        showNormal();
    }
}

void CFrameWnd::closeEvent(QCloseEvent* event) {
    CWinApp* app = AfxGetApp();
    if (app) {
        // If saving is cancelled, the window stays open. Otherwise the application is marked as
        // closing before the documents close.
        if (!app->SaveAllModified()) {
            event->ignore();
            return;
        }
        app->m_closing = true;
        app->CloseAllDocuments(false);
    }
    event->accept();
}
