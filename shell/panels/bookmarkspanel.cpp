// The Bookmarks panel; see bookmarkspanel.h.
#include "panels/bookmarkspanel.h"

#include "app/appmain.h"
#include "app/docmain.h"
#include "app/icons.h"
#include "app/resource.h"
#include "dialogs/bookmarkname.h"
#include "dialogs/dialoganswer.h"
#include "panels/annotpanels.h"
#include "services/annotservices.h"
#include "view/viewmain.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QSet>
#include <QStyle>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Each item keeps its bookmark id under this role. The two top-level folders store 0, and that 0
// is how the panel tells a folder from a bookmark.
constexpr int kIdRole = Qt::UserRole;
// No document holds more bookmarks than this; a walk never goes further.
constexpr int kMaxWalk = 32000;

// Returns 0 both for a null item and for a top-level folder. Callers therefore treat "nothing
// selected" and "a folder selected" alike; Go To, for example, refuses both.
uint32_t ItemId(const QTreeWidgetItem* item) {
    return item ? item->data(0, kIdRole).toUInt() : 0;
}

// Enter on the tree is Go To.
class CBookmarkTree : public QTreeWidget {
public:
    using QTreeWidget::QTreeWidget;
    // The panel's constructor sets this to run Go To. While it is empty, Enter goes to the tree's
    // own handling.
    std::function<void()> onEnter;

protected:
    // Return and Enter are consumed here and never reach the base class. Every other key keeps the
    // tree's usual behaviour.
    void keyPressEvent(QKeyEvent* event) override {
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && onEnter) {
            onEnter();
            return;
        }
        QTreeWidget::keyPressEvent(event);
    }
};

}  // namespace

// Builds a button row and, below it, the tree, which takes all spare height. The row holds Go To
// and an Options button. The Options menu is the same QMenu object the context menu pops up.
CBookmarksPanel::CBookmarksPanel(QWidget* parent) : QDockWidget(LoadStringRes(2512), parent) {
    setObjectName(QStringLiteral("BookmarksPanel"));
    setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
    auto* body = new QWidget(this);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(2, 2, 2, 2);
    column->setSpacing(2);
    auto* row = new QHBoxLayout;
    auto* goTo = new QToolButton(body);
    goTo->setObjectName(QStringLiteral("GoTo"));
    goTo->setText(LoadStringRes(32885));  // "Go To"
    goTo->setToolButtonStyle(Qt::ToolButtonTextOnly);
    connect(goTo, &QToolButton::clicked, this, [this] { OnGoTo(); });
    row->addWidget(goTo);
    m_options = new QMenu(this);
    m_options->setObjectName(QStringLiteral("BookmarkOptions"));
    // Each action stores its command id in data(), which OptionsMenu reads back to decide
    // enabling. Each action then runs the given member through a pointer-to-member.
    auto add = [this](int id, const QString& text, void (CBookmarksPanel::*run)()) {
        QAction* a = m_options->addAction(text);
        a->setData(id);
        connect(a, &QAction::triggered, this, [this, run] { (this->*run)(); });
    };
    add(ID_PANEL_ADD, QStringLiteral("Add..."), &CBookmarksPanel::OnAdd);
    add(ID_BOOKMARK_RENAME, QStringLiteral("Rename..."), &CBookmarksPanel::OnRename);
    add(ID_COMMENT_DELETE, QStringLiteral("Delete"), &CBookmarksPanel::OnDelete);
    // Enabling is worked out again each time the menu opens, from the button or from a right
    // click, so it matches the selection of that moment.
    connect(m_options, &QMenu::aboutToShow, this, [this] { OptionsMenu(); });
    auto* options = new QToolButton(body);
    options->setObjectName(QStringLiteral("Options"));
    options->setText(LoadStringRes(32827));  // "Options"
    options->setPopupMode(QToolButton::InstantPopup);
    options->setMenu(m_options);
    row->addWidget(options);
    row->addStretch(1);
    column->addLayout(row);

    // The tree is made as a CBookmarkTree only to catch Enter. From here on it is used through
    // m_tree as a plain QTreeWidget.
    auto* tree = new CBookmarkTree(body);
    tree->onEnter = [this] { OnGoTo(); };
    m_tree = tree;
    m_tree->setObjectName(QStringLiteral("BookmarkTree"));
    m_tree->setHeaderHidden(true);
    m_tree->setColumnCount(1);
    m_tree->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tree->setContextMenuPolicy(Qt::CustomContextMenu);
    m_tree->setUniformRowHeights(true);
    column->addWidget(m_tree, 1);
    setWidget(body);

    // Children are filled lazily. An item that shows the expand indicator but has no children is
    // filled on its first expansion. Later expansions find children already there and only switch
    // the folder icon.
    connect(m_tree, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) {
        if (item->childCount() == 0)
            FillChildren(item);
        UpdateIcons(item);
    });
    connect(m_tree, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* item) { UpdateIcons(item); });
    connect(m_tree, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item, int) {
        // A double click on a folder opens it; on a bookmark it goes there.
        if (ItemId(item))
            OnGoTo();
    });
    // Only bookmarks are remembered. Moving onto a folder keeps the last bookmark, so that Reload
    // can return to it.
    connect(m_tree, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item, QTreeWidgetItem*) {
        if (ItemId(item))
            m_remembered = ItemId(item);
    });
    // A right click first makes the item under the pointer current, so the menu's enabling fits
    // that item. A click on empty space keeps the current selection.
    connect(m_tree, &QWidget::customContextMenuRequested, this, [this](QPoint at) {
        if (QTreeWidgetItem* item = m_tree->itemAt(at))
            m_tree->setCurrentItem(item);
        // Right-aligned at the point, as the handheld's menus open.
        QMenu* menu = OptionsMenu();
        const QPoint global = m_tree->viewport()->mapToGlobal(at);
        // Moving the point left by the menu's width puts the menu's right edge at the click.
        menu->popup(global - QPoint(menu->sizeHint().width(), 0));
    });
}

// Returns null when there is no view, when the view has no document object, or when that object
// has no open engine document. Callers take null to mean "no document".
CDocMain* CBookmarksPanel::Doc() const {
    CDocMain* doc = m_view ? m_view->GetDocMain() : nullptr;
    return doc && doc->document ? doc : nullptr;
}

// A new view clears the remembered id, since ids belong to the old document, and moves the
// annotationsChanged connection over to the new view. The trees are read again even when the view
// is unchanged, so a repeated call works as a refresh.
void CBookmarksPanel::SetView(CViewMain* view) {
    if (view != m_view) {
        m_remembered = 0;
        if (m_view)
            disconnect(m_view, nullptr, this, nullptr);
        m_view = view;
        if (view)
            connect(view, &CViewMain::annotationsChanged, this, [this] { Reload(); });
    }
    Reload();
}

// An item counts as a folder when it is top-level, still shows the expand indicator, or already
// has children. Such an item gets the open or closed folder icon, which follows its expanded
// state. A leaf gets the bookmark icon.
void CBookmarksPanel::UpdateIcons(QTreeWidgetItem* item) {
    if (!item)
        return;
    const bool folder = !item->parent() || item->childIndicatorPolicy() == QTreeWidgetItem::ShowIndicator ||
                        item->childCount() > 0;
    QStyle* s = style();
    if (folder)
        item->setIcon(0, s->standardIcon(item->isExpanded() ? QStyle::SP_DirOpenIcon : QStyle::SP_DirClosedIcon));
    else
        item->setIcon(0, PaintedIcon(IconKind::Bookmarks));
}

// Reads one bookmark from the engine and appends it under parent. On an engine error it reports
// the error and returns null, which ends the caller's walk over siblings. The name is UTF-16 with
// an explicit unit count; a null name gives an empty label.
QTreeWidgetItem* CBookmarksPanel::AddItem(QTreeWidgetItem* parent, uint32_t id) {
    CDocMain* doc = Doc();
    tvl::BookmarkFields f{};
    const tvl::ErrorCode err = tvl::GetBookmark(doc->document, int32_t(id), &f);
    if (err != tvl::ERR_NONE) {
        if (CAppMain* app = AppMain())
            app->ReportError(err, doc->GetPathName(), false);
        return nullptr;
    }
    auto* item = new QTreeWidgetItem(parent);
    item->setText(0, f.name ? QString::fromUtf16(reinterpret_cast<const char16_t*>(f.name), qsizetype(f.nameUnits))
                            : QString());
    item->setData(0, kIdRole, id);
    // A child that is one of the item's own ancestors (a loop in a damaged
    // file) is not offered: the tree stays finite.
    QSet<uint32_t> ancestors;
    // The set holds the new item itself and the top folder's 0. So a bookmark whose kind-4 link
    // points to itself gets no indicator.
    for (QTreeWidgetItem* a = item; a; a = a->parent())
        ancestors.insert(ItemId(a));
    // This kind-4 link is where FillChildren starts its walk for this item. The indicator appears
    // only when the link is nonzero and not an ancestor, so expansion is offered only where a fill
    // can add something new.
    const uint32_t child = tvl::BookmarkLink(doc->document, 4, id);
    item->setChildIndicatorPolicy(child && !ancestors.contains(child) ? QTreeWidgetItem::ShowIndicator
                                                                      : QTreeWidgetItem::DontShowIndicatorWhenChildless);
    UpdateIcons(item);
    return item;
}

// A folder's walk starts at its root link: kind 2 from 0 for Personal, kind 1 from 0 for Document.
// A bookmark's walk starts at the kind-4 link of its id. Each step then follows the kind-5 link.
// The walk stops at 0, at kMaxWalk steps, at an id already added, at any ancestor's id, or at the
// first id AddItem cannot read.
void CBookmarksPanel::FillChildren(QTreeWidgetItem* item) {
    CDocMain* doc = Doc();
    if (!doc || !item)
        return;
    QSet<uint32_t> ancestors;
    // The folders' 0 is left out here, unlike in AddItem, because an id of 0 already ends the
    // walk.
    for (QTreeWidgetItem* a = item; a; a = a->parent())
        if (ItemId(a))
            ancestors.insert(ItemId(a));
    uint32_t id = item == m_personal   ? tvl::BookmarkLink(doc->document, 2, 0)
                  : item == m_document ? tvl::BookmarkLink(doc->document, 1, 0)
                                       : tvl::BookmarkLink(doc->document, 4, ItemId(item));
    QSet<uint32_t> seen;
    for (int steps = 0; id && steps < kMaxWalk && !seen.contains(id) && !ancestors.contains(id); ++steps) {
        seen.insert(id);
        if (!AddItem(item, id))
            break;
        id = tvl::BookmarkLink(doc->document, 5, id);
    }
    // When nothing was added, the indicator is dropped so the item no longer offers to expand.
    // UpdateIcons, which itemExpanded runs next, can then draw it as a leaf.
    if (item->childCount() == 0)
        item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
    // Only Personal is sorted by name. Document keeps the order the engine's links give.
    if (item == m_personal)
        item->sortChildren(0, Qt::AscendingOrder);
}

// Rebuilds only the two folders. Each folder with content is expanded, which fills its first level
// through the itemExpanded handler; deeper levels wait until the reader opens them. It then
// selects `select`, or else the remembered id. If that id is gone, for example after a delete, the
// remembered id is cleared.
void CBookmarksPanel::Reload(uint32_t select) {
    const uint32_t want = select ? select : m_remembered;
    m_tree->clear();
    // clear() deletes the items these pointers refer to. Nulling them makes SelectBookmark and
    // IsPersonalBookmark do nothing while no document is loaded.
    m_personal = m_document = nullptr;
    CDocMain* doc = Doc();
    if (!doc)
        return;
    // The folder stores 0 as its id, which is what makes ItemId treat it as a folder.
    auto top = [this, doc](unsigned text, int which) {
        auto* item = new QTreeWidgetItem(m_tree);
        item->setText(0, LoadStringRes(text));
        item->setData(0, kIdRole, 0u);
        const bool children = tvl::BookmarkLink(doc->document, which, 0) != 0;
        item->setChildIndicatorPolicy(children ? QTreeWidgetItem::ShowIndicator
                                               : QTreeWidgetItem::DontShowIndicatorWhenChildless);
        return item;
    };
    // Personal is added first, so it is the tree's top row.
    m_personal = top(IDS_PERSONAL, 2);
    m_document = top(IDS_DOCUMENT, 1);
    for (QTreeWidgetItem* item : {m_personal, m_document}) {
        UpdateIcons(item);
        if (item->childIndicatorPolicy() == QTreeWidgetItem::ShowIndicator)
            item->setExpanded(true);  // fills it
    }
    if (want && !SelectBookmark(want))
        m_remembered = 0;
}

// Collects ids from the target upward by following kind-3 links. The chain stops at 0, at an id
// whose low 16 bits are zero, at a repeat, or at kMaxWalk. The test on the id's top byte picks the
// Document folder as the starting point; any other id starts from Personal. The chain is then
// followed down from its topmost end, and each level is filled if it is still empty.
bool CBookmarksPanel::SelectBookmark(uint32_t id) {
    CDocMain* doc = Doc();
    if (!doc || !id || !m_personal)
        return false;
    // The chain from the bookmark up to its tree's root, bounded and free of
    // repeats; then down through the items, filling each on the way.
    std::vector<uint32_t> chain;
    QSet<uint32_t> seen;
    for (uint32_t at = id; at && (at & 0xFFFFu) != 0 && !seen.contains(at) && int(chain.size()) < kMaxWalk;
         at = tvl::BookmarkLink(doc->document, 3, at)) {
        seen.insert(at);
        chain.push_back(at);
    }
    tvl::BookmarkFields f{};
    // The read only checks that the target id itself is readable before the tree is touched; the
    // fields are not used.
    if (chain.empty() || tvl::GetBookmark(doc->document, int32_t(id), &f) != tvl::ERR_NONE)
        return false;
    QTreeWidgetItem* item = (id & 0xFF000000u) == 0x01000000u ? m_document : m_personal;
    // Example: the chain is [C, B, A] with A topmost. The reversed walk finds A under the folder,
    // then B under A, then C under B. A and B are expanded; C, the target, is not.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (item->childCount() == 0)
            FillChildren(item);
        QTreeWidgetItem* next = nullptr;
        for (int i = 0; i < item->childCount() && !next; ++i)
            if (ItemId(item->child(i)) == *it)
                next = item->child(i);
        // When some level lacks the expected id, for example a child cut off because it formed a
        // loop, the search fails and leaves the levels it already expanded open.
        if (!next)
            return false;
        if (next != item && *it != id)
            next->setExpanded(true);
        item = next;
    }
    // The parents were expanded on the way down, except the starting folder; this loop also
    // expands that folder.
    for (QTreeWidgetItem* a = item->parent(); a; a = a->parent())
        a->setExpanded(true);
    m_tree->setCurrentItem(item);
    m_tree->scrollToItem(item);
    m_remembered = id;
    return true;
}

uint32_t CBookmarksPanel::SelectedBookmark() const {
    return ItemId(m_tree->currentItem());
}

// True only for a bookmark item, never a folder, whose topmost ancestor is the Personal folder.
// Rename, Delete and the Options enabling all depend on this.
bool CBookmarksPanel::IsPersonalBookmark(const QTreeWidgetItem* item) const {
    if (!item || !ItemId(item))
        return false;
    const QTreeWidgetItem* a = item;
    while (a->parent())
        a = a->parent();
    return a == m_personal;
}

// With no document, every action is disabled. Add needs only a document. Rename and Delete also
// need a Personal bookmark to be current.
QMenu* CBookmarksPanel::OptionsMenu() {
    const bool personal = IsPersonalBookmark(m_tree->currentItem());
    for (QAction* a : m_options->actions()) {
        const int id = a->data().toInt();
        a->setEnabled(Doc() && (id == ID_PANEL_ADD || personal));
    }
    return m_options;
}

// Returns true when the change must not go ahead: there is no document, or the document is
// read-only, in which case the reader is told. The view's annotation undo is cleared before the
// read-only test, so with a document present even a refused change clears it.
bool CBookmarksPanel::RefuseChange() {
    CDocMain* doc = Doc();
    if (!doc)
        return true;
    if (m_view)
        m_view->ClearUndoAnnotation();
    if (doc->IsReadOnly()) {
        AfxMessageBox(IDS_READ_ONLY, MB_OK | MB_ICONEXCLAMATION);
        return true;
    }
    return false;
}

// A folder selection gives id 0 and gets the same message as no selection.
void CBookmarksPanel::OnGoTo() {
    const uint32_t id = SelectedBookmark();
    if (!id) {
        AfxMessageBox(IDS_SELECT_BOOKMARK, MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    m_remembered = id;
    if (m_view)
        m_view->GoToBookmark(id);
}

// An id of 0 means the view made no bookmark. Otherwise Reload(id) selects the new bookmark and
// opens its ancestors.
void CBookmarksPanel::OnAdd() {
    if (!m_view || RefuseChange())
        return;
    // The view asks for the name and tells the reader of any refusal; the
    // trees are read again through its change signal.
    const uint32_t id = m_view->AddBookmarkHere();
    if (!id)
        return;
    Reload(id);
    m_tree->setFocus();
}

// Cancelling the dialog or entering an empty name changes nothing. The bookmark's current fields
// are read, only the name is replaced, and the record is written back, so the other fields keep
// their values. f.name points into `name`'s buffer, which lives until RenameBookmark returns.
void CBookmarksPanel::OnRename() {
    QTreeWidgetItem* item = m_tree->currentItem();
    if (!IsPersonalBookmark(item) || RefuseChange())
        return;
    CDocMain* doc = Doc();
    const uint32_t id = ItemId(item);
    CBookmarkNameDlg dlg(this);
    dlg.m_name = item->text(0);
    if (RunDialog(dlg) != IDOK || dlg.m_name.isEmpty())
        return;
    const QString name = dlg.m_name;
    tvl::BookmarkFields f{};
    tvl::ErrorCode err = tvl::GetBookmark(doc->document, int32_t(id), &f);
    if (err == tvl::ERR_NONE) {
        f.name = reinterpret_cast<const uint16_t*>(name.utf16());
        f.nameUnits = uint32_t(name.size());
        err = tvl::RenameBookmark(doc->document, id, &f);
    }
    // ERR_TOO_LARGE gets its own message; any other error goes to the application's error report.
    if (err == tvl::ERR_TOO_LARGE) {
        AfxMessageBox(IDS_BOOKMARKS_FULL, MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    if (err != tvl::ERR_NONE) {
        if (CAppMain* app = AppMain())
            app->ReportError(err, doc->GetPathName(), false);
        return;
    }
    // The id is stored before AnnotationsChanged, because the Reload that the signal starts
    // selects the remembered id.
    m_remembered = id;
    if (m_view)
        m_view->AnnotationsChanged();  // reads the trees again, the renamed one selected
    m_tree->setFocus();
}

// The neighbour is chosen from the tree as it was before the delete, since the Reload that follows
// rebuilds every item.
void CBookmarksPanel::OnDelete() {
    QTreeWidgetItem* item = m_tree->currentItem();
    if (!IsPersonalBookmark(item) || RefuseChange())
        return;
    if (AfxMessageBox(IDS_DELETE_BOOKMARK, MB_YESNO | MB_ICONEXCLAMATION) != IDYES)
        return;
    CDocMain* doc = Doc();
    const uint32_t id = ItemId(item);
    const tvl::ErrorCode err = tvl::DeleteBookmark(doc->document, id);
    if (err != tvl::ERR_NONE) {
        // Nothing was removed: the item stays, and the reader is told.
        if (CAppMain* app = AppMain())
            app->ReportError(err, doc->GetPathName(), false);
        return;
    }
    // The neighbour takes the selection: the next sibling, else the one
    // before, else the parent (none for a top-level folder).
    QTreeWidgetItem* parent = item->parent();
    // Example: with children [A, B, C], deleting B selects C, and deleting C selects B. Deleting
    // an only child selects its parent, whose id is 0 when that parent is the Personal folder.
    const int index = parent->indexOfChild(item);
    uint32_t next = 0;
    if (index + 1 < parent->childCount())
        next = ItemId(parent->child(index + 1));
    else if (index > 0)
        next = ItemId(parent->child(index - 1));
    else
        next = ItemId(parent);
    m_remembered = next;
    if (m_view)
        m_view->AnnotationsChanged();
    else
        Reload(next);
    // With no neighbour the Personal folder becomes current, so the tree still has a current item
    // when it takes the focus.
    if (!next && m_personal)
        m_tree->setCurrentItem(m_personal);
    m_tree->setFocus();
}

// The object name set in the constructor is the key given to RememberPanelShown.
void CBookmarksPanel::closeEvent(QCloseEvent* event) {
    // Closed by the reader: it stays closed next time.
    RememberPanelShown(objectName(), false);
    QDockWidget::closeEvent(event);
}
