// The main window: shows the document list while no document is open and
// the document's view while one is. Its object name "Tavinel" names the
// application's main window.
#pragma once

#include "app/framework.h"

#include <QPointer>

class QMenu;
class QStackedWidget;
class CCeDocList;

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

protected:
    void PlaceView(CScrollView* view) override;

private:
    void BuildMenus();
    void ShowMenus(bool documentMenus);

    QStackedWidget* m_stack;
    QPointer<CCeDocList> m_docList;
    QList<QMenu*> m_listMenus;
    QList<QMenu*> m_documentMenus;
};
