// The panels in the main window; see annotpanels.h.
#include "panels/annotpanels.h"

#include "app/framework.h"
#include "app/settings.h"
#include "panels/bookmarkspanel.h"
#include "panels/commentspanel.h"
#include "view/viewmain.h"

#include <QMainWindow>
#include <QTreeWidget>
#include <QListWidget>

bool PanelRememberedShown(const QString& name) {
    CWinApp* app = AfxGetApp();
    // Without an application or a stored value, the panel counts as hidden.
    return app && app->GetProfileInt(kSettingsSection, name, 0) != 0;
}

void RememberPanelShown(const QString& name, bool shown) {
    if (CWinApp* app = AfxGetApp())
        app->WriteProfileInt(kSettingsSection, name, shown ? 1 : 0);
}

CBookmarksPanel* BookmarksPanelOf(const QMainWindow* frame) {
    // Only the frame's direct children are searched; a null frame gives null.
    return frame ? frame->findChild<CBookmarksPanel*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

CCommentsPanel* CommentsPanelOf(const QMainWindow* frame) {
    return frame ? frame->findChild<CCommentsPanel*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

void InstallAnnotationPanels(QMainWindow* frame) {
    auto* bookmarks = new CBookmarksPanel(frame);
    auto* comments = new CCommentsPanel(frame);
    frame->addDockWidget(Qt::RightDockWidgetArea, bookmarks);
    frame->addDockWidget(Qt::RightDockWidgetArea, comments);
    // Both start hidden; AttachAnnotationPanels shows them once a view is attached.
    bookmarks->hide();
    comments->hide();
}

void AttachAnnotationPanels(QMainWindow* frame, CViewMain* view) {
    CBookmarksPanel* bookmarks = BookmarksPanelOf(frame);
    CCommentsPanel* comments = CommentsPanelOf(frame);
    // Does nothing until both panels exist, that is, until InstallAnnotationPanels has run on this
    // frame.
    if (!bookmarks || !comments)
        return;
    bookmarks->SetView(view);
    comments->SetView(view);
    // With no view both panels are hidden; with one, each panel follows its remembered state,
    // keyed by its object name.
    bookmarks->setVisible(view && PanelRememberedShown(bookmarks->objectName()));
    comments->setVisible(view && PanelRememberedShown(comments->objectName()));
}

namespace {

void Toggle(QDockWidget* panel, QWidget* focus) {
    if (!panel)
        return;
    if (panel->isVisible()) {
        panel->close();  // remembers it closed
        return;
    }
    // The shown state is stored before showing; raise brings the panel in front of docks sharing
    // its area, and focus moves to the panel's tree or list.
    RememberPanelShown(panel->objectName(), true);
    panel->show();
    panel->raise();
    focus->setFocus();
}

}  // namespace

// A panel that opens starts from the view's page (the comments) and reads
// what changed while it was closed.
void ToggleBookmarksPanel(QMainWindow* frame) {
    if (CBookmarksPanel* p = BookmarksPanelOf(frame)) {
        // Reload runs only when the panel is about to open, not when it closes.
        if (!p->isVisible())
            p->Reload();
        Toggle(p, p->Tree());
    }
}

void ToggleCommentsPanel(QMainWindow* frame) {
    if (CCommentsPanel* p = CommentsPanelOf(frame)) {
        if (!p->isVisible())
            p->Reload();
        Toggle(p, p->List());
    }
}
