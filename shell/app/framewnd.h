// The main window: the command bar (menu bar and tool bars) whose items are
// command actions, and the start of the command route.
//
// The handheld's screen is the frame's client area; its input panel never
// shows on the desktop, so its height is always 0.
#pragma once

#include "app/cmdtarget.h"
#include "app/scrollview.h"

#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QRect>

class QAction;
class QMenu;
class CDocument;

class CFrameWnd : public QMainWindow, public CCmdTarget {
    Q_OBJECT
public:
    explicit CFrameWnd(QWidget* parent = nullptr);
    ~CFrameWnd() override;

    // Routes a command view, document, template, frame, application.
    bool RouteCmdMsg(int id, CmdPhase phase, CCmdUI* ui);
    // Runs a command now; false when nobody handles it.
    bool ExecuteCommand(int id);
    // Queues a command for the event loop, as a posted command message.
    void PostCommand(int id);
    // Fills ui from the update handlers (or from handler existence).
    void UpdateCmdUI(CCmdUI& ui);

    // A command item: an action that carries its id and routes on trigger.
    QAction* CreateCommandAction(int id, const QString& text, QObject* owner);
    // Refreshes state of every command action in menu bar and tool bars.
    void UpdateAllCommandActions();
    static int CommandId(const QAction* action);

    // The view shown in the client area (null while none).
    virtual void SetActiveView(CScrollView* view);
    CScrollView* GetActiveView() const { return m_activeView; }
    CDocument* GetActiveDocument() const;
    virtual void RecalcLayout() {}
    // Called by the view as it goes away.
    virtual void OnViewRemoved(CScrollView* view);

    // The handheld's screen: the frame's client area.
    QRect ScreenRect() const;
    // Height of the soft input panel: always 0 on the desktop.
    static int InputPanelHeight() { return 0; }
    void SetFullScreen(bool on);
    // The view's context menu (null: none); its items are the frame's actions.
    virtual QMenu* ContextMenu() { return nullptr; }

    bool OnCmdMsg(int id, CmdPhase phase, CCmdUI* ui) override;

protected:
    void closeEvent(QCloseEvent* event) override;
    // The area views go into; a frame may swap other widgets in there.
    virtual void PlaceView(CScrollView* view);

private:
    void UpdateActionsOf(const QList<QAction*>& actions);

    QPointer<CScrollView> m_activeView;
};
