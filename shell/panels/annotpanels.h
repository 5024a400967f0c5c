// The Bookmarks and Comments panels in the main window: made once with the
// frame, docked at its right, fed the active view, and shown again after a
// restart when the reader left them shown ("BookmarksPanel" and
// "CommentsPanel" in the settings section).
#pragma once

#include <QString>

class QMainWindow;
class CViewMain;
class CBookmarksPanel;
class CCommentsPanel;

void InstallAnnotationPanels(QMainWindow* frame);
// The view whose document the panels show; null when none is open (the
// panels hide, and their shown state is kept for the next document).
void AttachAnnotationPanels(QMainWindow* frame, CViewMain* view);
// Shows a hidden panel (and gives it the focus) or closes a shown one.
void ToggleBookmarksPanel(QMainWindow* frame);
void ToggleCommentsPanel(QMainWindow* frame);
CBookmarksPanel* BookmarksPanelOf(const QMainWindow* frame);
CCommentsPanel* CommentsPanelOf(const QMainWindow* frame);

bool PanelRememberedShown(const QString& name);
void RememberPanelShown(const QString& name, bool shown);
