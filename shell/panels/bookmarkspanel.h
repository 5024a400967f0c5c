// The Bookmarks panel: a side panel beside the page with the document's two
// bookmark trees, "Personal" (the reader's own: add, rename, delete) and
// "Document" (the converter's, read-only, nested like a table of contents).
// "Go To" (or a double click, or Enter) shows the chosen bookmark's place;
// "Options" holds Add..., Rename... and Delete, and is the tree's context
// menu as well.
//
// Children are read when an item is first expanded. Every walk over the
// engine's links stops at a repeated id and at the most bookmarks a document
// can hold, and a bookmark that names one of its own ancestors as a child is
// left out, so a damaged file's loops cannot hang or grow the tree.
#pragma once

#include <QDockWidget>
#include <QPointer>

#include <cstdint>

class CDocMain;
class CViewMain;
class QMenu;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

class CBookmarksPanel : public QDockWidget {
    Q_OBJECT
public:
    explicit CBookmarksPanel(QWidget* parent = nullptr);

    // The view whose document the panel shows (null: none, the panel empties).
    void SetView(CViewMain* view);
    // Reads both trees again and selects `select` (0: what was selected).
    void Reload(uint32_t select = 0);

    // The bookmark of the selected item; 0 for none or a top-level item.
    uint32_t SelectedBookmark() const;
    // Selects a bookmark, expanding its ancestors; false when it is not found.
    bool SelectBookmark(uint32_t id);

    // The panel's commands.
    void OnGoTo();
    void OnAdd();
    void OnRename();
    void OnDelete();
    // "Options" with its items' states set for the selection.
    QMenu* OptionsMenu();

    QTreeWidget* Tree() const { return m_tree; }
    QTreeWidgetItem* PersonalItem() const { return m_personal; }
    QTreeWidgetItem* DocumentItem() const { return m_document; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    CDocMain* Doc() const;
    void FillChildren(QTreeWidgetItem* item);
    QTreeWidgetItem* AddItem(QTreeWidgetItem* parent, uint32_t id);
    void UpdateIcons(QTreeWidgetItem* item);
    bool IsPersonalBookmark(const QTreeWidgetItem* item) const;
    bool RefuseChange();

    QPointer<CViewMain> m_view;
    QTreeWidget* m_tree;
    QTreeWidgetItem* m_personal = nullptr;
    QTreeWidgetItem* m_document = nullptr;
    QMenu* m_options;
    // The bookmark selected last, for the next time the trees are filled.
    uint32_t m_remembered = 0;
};
