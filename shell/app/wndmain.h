// The main window: shows the document list while no document is open and
// the document's view while one is, with the menu bar, the main tool bar, the
// Advanced Toolbar, the status bar and the Go To Page bar docked under the
// view. Its object name "Tavinel" names the application's main window.
//
// Every command has exactly one QAction (its text, icon, tooltip and key are
// written once, in the command table of wndmain.cpp); the menu bar, the tool
// bars, the context menu and the keys all share it, and the update handlers
// of the routing set its enabled and checked state.
#pragma once

#include "app/framework.h"

#include <QPointer>

#include <map>

class QActionGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QStackedWidget;
class QToolBar;
class QToolButton;
class CCeDocList;
class CFindBar;
class CGoToPageBar;
class CViewMain;

class CWndMain : public CFrameWnd {
    Q_OBJECT
public:
    CWndMain();
    ~CWndMain() override;

    // The template hands over the list once; the frame keeps it.
    void AttachDocList(CCeDocList* list);
    void ShowDocList();
    CCeDocList* DocList() const { return m_docList.data(); }
    bool IsDocListShown() const;

    void SetActiveView(CScrollView* view) override;
    void OnViewRemoved(CScrollView* view) override;
    QMenu* ContextMenu() override { return m_contextMenu; }

    // The one action of a command id (null for an id without one).
    QAction* Action(int id) const;
    QList<QAction*> CommandActions() const;
    QToolBar* MainToolBar() const { return m_mainBar; }
    QToolBar* AdvancedToolBar() const { return m_advancedBar; }
    QComboBox* ZoomField() const { return m_zoomField; }
    // The zoom typed in the zoom box, 100 when it holds none that is usable.
    int TypedZoomPercent() const;
    QLineEdit* PageField() const { return m_pageField; }
    QToolButton* ToolButton() const { return m_toolButton; }
    CGoToPageBar* GoToPageBar() const { return m_goToBar; }
    CFindBar* FindBar() const { return m_findBar; }
    QString StatusPageText() const;
    QString StatusZoomText() const;
    QMenu* RecentMenu() const { return m_recentMenu; }

    // The window's first size: the remembered one when it still fits a
    // screen, else as tall as the available area and a page wide.
    void PlaceOnScreen();
    // Remembers a document path for the recent-documents menu.
    static void AddRecentDocument(const QString& path);
    static QStringList RecentDocuments();
    // Where the handbook (the help document) is installed; empty when absent.
    static QString HandbookPath();

protected:
    void PlaceView(CScrollView* view) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildActions();
    void BuildMenus();
    void BuildToolBars();
    void BuildStatusBar();
    void ShowMenus(bool documentMenus);
    void RefreshViewState();
    void ApplyZoomField();
    void ApplyPageField();
    void ShowAdvancedBar(bool on);
    void FillRecentMenu();
    CViewMain* ActiveViewMain() const;

    QStackedWidget* m_stack;
    QPointer<CCeDocList> m_docList;
    QList<QMenu*> m_listMenus;
    QList<QMenu*> m_documentMenus;
    QMenu* m_contextMenu = nullptr;
    QMenu* m_recentMenu = nullptr;
    std::map<int, QAction*> m_actions;
    QToolBar* m_mainBar = nullptr;
    QToolBar* m_advancedBar = nullptr;
    QComboBox* m_zoomField = nullptr;
    QLineEdit* m_pageField = nullptr;
    QToolButton* m_toolButton = nullptr;
    CGoToPageBar* m_goToBar = nullptr;
    CFindBar* m_findBar = nullptr;
    QLabel* m_statusPage = nullptr;
    QLabel* m_statusZoom = nullptr;
};
