// The Comments panel; see commentspanel.h.
#include "panels/commentspanel.h"

#include "app/appmain.h"
#include "app/docmain.h"
#include "app/icons.h"
#include "app/resource.h"
#include "dialogs/dialoganswer.h"
#include "dialogs/noteeditor.h"
#include "panels/annotpanels.h"
#include "services/annotservices.h"
#include "view/viewannots.h"
#include "view/viewmain.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QSet>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Every list item carries the comment's fields under these roles. The delegate paints from them
// and InsertEntry orders by them without asking the engine again; kIdRole holds the engine's
// comment id.
enum Role {
    kIdRole = Qt::UserRole,
    kTypeRole,
    kPageRole,
    kCreatedRole,
    kColourRole,
    kTextRole,
};

// These pixel sizes are shared by sizeHint and paint, and the two must agree or rows would clip
// their text.
constexpr int kIcon = 16;
constexpr int kGap = 2;

// A null pointer gives an empty string whatever the count.
QString FromUnits(const uint16_t* units, uint32_t count) {
    return units ? QString::fromUtf16(reinterpret_cast<const char16_t*>(units), qsizetype(count)) : QString();
}

// Draws one comment: icon, "Page N" and the date on the header line, the
// text wrapped below, a thin line under every entry but the last.
class CCommentDelegate : public QStyledItemDelegate {
public:
    // The list is kept to read its viewport width and its row count.
    explicit CCommentDelegate(QListWidget* list) : QStyledItemDelegate(list), m_list(list) {}

    // 16 + 2·2 = 20 px: the icon with a gap on each side.
    static int TextLeft() { return kIcon + 2 * kGap; }

    // The wrap width follows the viewport, with a floor of 40 px, so row heights depend on the
    // panel's width. Example: a 16 px line plus 42 px of wrapped text gives 16 + 42 + 2 + 2 = 62
    // px.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QFontMetrics fm(option.font);
        const int width = std::max(40, m_list->viewport()->width() - TextLeft() - 1);
        const QRect text = fm.boundingRect(QRect(0, 0, width, 1 << 20), Qt::TextWordWrap,
                                           index.data(kTextRole).toString());
        return QSize(width + TextLeft(), std::max(fm.height(), kIcon) + text.height() + kGap + 2);
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        p->save();
        const QRect r = option.rect;
        const QPalette& pal = option.palette;
        const bool selected = option.state & QStyle::State_Selected;
        p->fillRect(r, selected ? pal.highlight() : pal.base());
        const QFontMetrics fm(option.font);
        const int line = std::max(fm.height(), kIcon);
        // Icon column.
        const bool highlight = index.data(kTypeRole).toInt() == 1;
        const QRect icon(r.left() + kGap, r.top() + (line - kIcon) / 2, kIcon, kIcon);
        PaintedIcon(highlight ? IconKind::Highlighter : IconKind::AddNote).paint(p, icon);
        if (highlight) {
            // The colour is read as 0xRRGGBB, with red in bits 16–23, green in bits 8–15 and blue
            // in bits 0–7. It is drawn as a 3 px strip along the icon's bottom.
            const uint32_t c = index.data(kColourRole).toUInt();
            p->fillRect(QRect(icon.left(), icon.bottom() - 2, kIcon, 3), QColor(int(c >> 16) & 0xFF, int(c >> 8) & 0xFF,
                                                                                int(c) & 0xFF));
        }
        // Header: page at the left, date at the right.
        const QRect header(r.left() + TextLeft(), r.top(), r.width() - TextLeft() - 1, line);
        p->setFont(option.font);
        p->setPen(selected ? pal.highlightedText().color() : pal.highlight().color());
        p->drawText(header, Qt::AlignLeft | Qt::AlignVCenter,
                    FormatText(LoadStringRes(IDS_PAGE_N), {index.data(kPageRole).toInt() + 1}));
        // The stored creation time is in seconds since the epoch; only its date is shown, in the
        // locale's short format.
        const QDateTime when = QDateTime::fromSecsSinceEpoch(qint64(index.data(kCreatedRole).toUInt()));
        p->drawText(header, Qt::AlignRight | Qt::AlignVCenter,
                    QLocale().toString(when.date(), QLocale::ShortFormat));
        // The text.
        p->setPen(selected ? pal.highlightedText().color() : pal.text().color());
        const QRect text(header.left(), r.top() + line, header.width(), r.height() - line);
        p->drawText(text, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, index.data(kTextRole).toString());
        // No separator is drawn under the last row.
        if (index.row() + 1 < m_list->count())
            p->fillRect(QRect(r.left(), r.bottom(), r.width(), 1), pal.color(QPalette::Disabled, QPalette::Text));
        p->restore();
    }

private:
    QListWidget* m_list;
};

}  // namespace

CCommentsPanel::CCommentsPanel(QWidget* parent) : QDockWidget(LoadStringRes(2514), parent) {
    setObjectName(QStringLiteral("CommentsPanel"));
    setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
    auto* body = new QWidget(this);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(2, 2, 2, 2);
    column->setSpacing(2);
    auto* row = new QHBoxLayout;
    auto* goTo = new QToolButton(body);
    goTo->setObjectName(QStringLiteral("GoTo"));
    goTo->setText(LoadStringRes(32885));  // "Go To"
    connect(goTo, &QToolButton::clicked, this, [this] { OnGoTo(); });
    row->addWidget(goTo);
    m_options = new QMenu(this);
    m_options->setObjectName(QStringLiteral("CommentOptions"));
    auto add = [this](int id, const QString& text, void (CCommentsPanel::*run)()) {
        QAction* a = m_options->addAction(text);
        a->setData(id);
        connect(a, &QAction::triggered, this, [this, run] { (this->*run)(); });
    };
    add(ID_PANEL_ADD, QStringLiteral("Add..."), &CCommentsPanel::OnAdd);
    add(ID_COMMENT_EDIT, QStringLiteral("Edit..."), &CCommentsPanel::OnEdit);
    add(ID_COMMENT_DELETE, QStringLiteral("Delete"), &CCommentsPanel::OnDelete);
    add(ID_COMMENT_COLOR, QStringLiteral("Color..."), &CCommentsPanel::OnColor);
    connect(m_options, &QMenu::aboutToShow, this, [this] { OptionsMenu(); });
    auto* options = new QToolButton(body);
    options->setObjectName(QStringLiteral("Options"));
    options->setText(LoadStringRes(32827));  // "Options"
    options->setPopupMode(QToolButton::InstantPopup);
    options->setMenu(m_options);
    row->addWidget(options);
    row->addStretch(1);
    column->addLayout(row);

    m_list = new QListWidget(body);
    m_list->setObjectName(QStringLiteral("CommentList"));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Keeping the bar always shown keeps the viewport width, and so every row's wrapped height,
    // steady as the list grows past the panel.
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_list->setResizeMode(QListView::Adjust);
    m_list->setUniformItemSizes(false);
    m_list->setWordWrap(true);
    m_list->setItemDelegate(new CCommentDelegate(m_list));
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    // The filter turns Enter into Go To and makes Up and Down page through long entries.
    m_list->installEventFilter(this);
    column->addWidget(m_list, 1);
    setWidget(body);

    // Any current entry is remembered, so Reload can return to it.
    connect(m_list, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item, QListWidgetItem*) {
        if (item)
            m_remembered = item->data(kIdRole).toUInt();
    });
    // A double click edits the comment. Go To is reached through Enter or the button.
    connect(m_list, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem*) { OnEdit(); });
    connect(m_list, &QWidget::customContextMenuRequested, this, [this](QPoint at) {
        if (QListWidgetItem* item = m_list->itemAt(at))
            m_list->setCurrentItem(item);
        QMenu* menu = OptionsMenu();
        const QPoint global = m_list->viewport()->mapToGlobal(at);
        menu->popup(global - QPoint(menu->sizeHint().width(), 0));
    });
}

CDocMain* CCommentsPanel::Doc() const {
    CDocMain* doc = m_view ? m_view->GetDocMain() : nullptr;
    return doc && doc->document ? doc : nullptr;
}

// Besides annotationsChanged, the panel also follows viewStateChanged. It rebuilds on that signal
// only when it is visible and the fingerprint has changed, so a page turn with no change to the
// comments keeps the list.
void CCommentsPanel::SetView(CViewMain* view) {
    if (view != m_view) {
        m_remembered = 0;
        if (m_view)
            disconnect(m_view, nullptr, this, nullptr);
        m_view = view;
        if (view) {
            connect(view, &CViewMain::annotationsChanged, this, [this] { Reload(); });
            connect(view, &CViewMain::viewStateChanged, this, [this] {
                if (isVisible() && Fingerprint() != m_fingerprint)
                    Reload();
            });
        }
    }
    Reload();
}

// Mixes every comment id, page by page in link order, into one number; with no document the result
// is 0. A page's walk ends at 0, at a link back to the same id, or after 0x10000 steps. Only ids
// and their order enter the sum, so editing a comment's text leaves it unchanged.
quint64 CCommentsPanel::Fingerprint() const {
    CDocMain* doc = Doc();
    if (!doc)
        return 0;
    quint64 sum = 0;
    const int pages = doc->PageCount();
    for (int page = 0; page < pages; ++page) {
        uint32_t id = tvl::CommentOnPage(doc->document, 1, uint16_t(page), 0);
        for (int steps = 0; id && steps < 0x10000; ++steps) {
            sum = sum * 1000003u + id;
            const uint32_t next = tvl::CommentOnPage(doc->document, 2, uint16_t(page), id);
            if (next == id)
                break;
            id = next;
        }
    }
    return sum;
}

// Keeps the list ordered by page, then by creation time. A new entry goes before any existing one
// with an equal time. Example: with (p2,100), (p2,300), (p5,50), a new (p2,200) stops at row 1. A
// failed read is reported and returns false, which ends Reload's walk.
bool CCommentsPanel::InsertEntry(uint32_t id) {
    CDocMain* doc = Doc();
    tvl::CommentFields f{};
    const tvl::ErrorCode err = tvl::GetComment(doc->document, id, &f);
    if (err != tvl::ERR_NONE) {
        ReportFailure(err);
        return false;
    }
    const int page = f.anchor.start.page;
    // Before the first entry of a later page, or of the same page made at
    // the same time or later.
    int at = 0;
    for (; at < m_list->count(); ++at) {
        const QListWidgetItem* e = m_list->item(at);
        const int p = e->data(kPageRole).toInt();
        if (p > page || (p == page && e->data(kCreatedRole).toUInt() >= f.created))
            break;
    }
    auto* item = new QListWidgetItem;
    item->setData(kIdRole, id);
    item->setData(kTypeRole, int(f.commentType));
    item->setData(kPageRole, page);
    item->setData(kCreatedRole, f.created);
    item->setData(kColourRole, f.colour);
    item->setData(kTextRole, FromUnits(f.text, f.textUnits));
    // The tooltip shows at most the first 500 units of the text.
    item->setToolTip(FromUnits(f.text, f.textUnits).left(500));
    m_list->insertItem(at, item);
    return true;
}

// Refreshes only type, colour and text; page and creation time stay, so the entry keeps its row. A
// failed read leaves the entry as it was, silently.
void CCommentsPanel::RereadEntry(QListWidgetItem* item) {
    CDocMain* doc = Doc();
    tvl::CommentFields f{};
    if (!doc || !item || tvl::GetComment(doc->document, item->data(kIdRole).toUInt(), &f) != tvl::ERR_NONE)
        return;
    item->setData(kTypeRole, int(f.commentType));
    item->setData(kColourRole, f.colour);
    item->setData(kTextRole, FromUnits(f.text, f.textUnits));
    item->setToolTip(FromUnits(f.text, f.textUnits).left(500));
}

// The fingerprint is stored before the document check, so with no document it is 0. The walk keeps
// a separate set of seen ids for each page.
void CCommentsPanel::Reload(uint32_t select) {
    const uint32_t want = select ? select : m_remembered;
    m_list->clear();
    CDocMain* doc = Doc();
    m_fingerprint = Fingerprint();
    if (!doc)
        return;
    {
        CWaitCursor wait;
        const int pages = doc->PageCount();
        bool ok = true;
        // The first failed read stops the remaining pages as well, leaving the list partly filled.
        for (int page = 0; page < pages && ok; ++page) {
            QSet<uint32_t> seen;
            uint32_t id = tvl::CommentOnPage(doc->document, 1, uint16_t(page), 0);
            // The page's chain, stopped at a repeated id.
            for (int steps = 0; id && !seen.contains(id) && steps < 0x10000 && ok; ++steps) {
                seen.insert(id);
                ok = InsertEntry(id);
                id = tvl::CommentOnPage(doc->document, 2, uint16_t(page), id);
            }
        }
    }
    // Order of choice: an explicit `select` that is found; the remembered id when it is on the
    // shown page; the first entry on the shown page; the remembered id anywhere; the first entry.
    // A remembered entry on another page stays selected only if nothing is on the shown page.
    if (want && SelectComment(want)) {
        // Remembered from before: kept when it is on the page shown.
        if (select || m_list->currentItem()->data(kPageRole).toInt() == doc->pageIndex)
            return;
    }
    for (int i = 0; i < m_list->count(); ++i)
        if (m_list->item(i)->data(kPageRole).toInt() == doc->pageIndex) {
            SelectComment(EntryId(i));
            return;
        }
    if (want && SelectComment(want))
        return;
    if (m_list->count() > 0)
        SelectComment(EntryId(0));
}

// A linear search by id. m_remembered changes only when the id is found.
bool CCommentsPanel::SelectComment(uint32_t id) {
    for (int i = 0; i < m_list->count(); ++i)
        if (EntryId(i) == id) {
            m_list->setCurrentRow(i);
            m_list->scrollToItem(m_list->item(i));
            m_remembered = id;
            return true;
        }
    return false;
}

// The current item must also be selected: a current item the reader has deselected gives 0.
uint32_t CCommentsPanel::SelectedComment() const {
    QListWidgetItem* item = m_list->currentItem();
    return item && item->isSelected() ? item->data(kIdRole).toUInt() : 0;
}

int CCommentsPanel::EntryCount() const {
    return m_list->count();
}

uint32_t CCommentsPanel::EntryId(int i) const {
    QListWidgetItem* item = m_list->item(i);
    return item ? item->data(kIdRole).toUInt() : 0;
}

QString CCommentsPanel::EntryText(int i) const {
    QListWidgetItem* item = m_list->item(i);
    return item ? item->data(kTextRole).toString() : QString();
}

// Add needs a document. Color needs a selected highlight. Edit and Delete need any selected entry.
QMenu* CCommentsPanel::OptionsMenu() {
    QListWidgetItem* item = SelectedComment() ? m_list->currentItem() : nullptr;
    for (QAction* a : m_options->actions()) {
        switch (a->data().toInt()) {
        case ID_PANEL_ADD: a->setEnabled(Doc() != nullptr); break;
        case ID_COMMENT_COLOR: a->setEnabled(item && item->data(kTypeRole).toInt() == 1); break;
        default: a->setEnabled(item != nullptr); break;
        }
    }
    return m_options;
}

// With no document, the error is reported with an empty path.
void CCommentsPanel::ReportFailure(int err) {
    CDocMain* doc = Doc();
    if (CAppMain* app = AppMain())
        app->ReportError(tvl::ErrorCode(err), doc ? doc->GetPathName() : QString(), false);
}

// Works as the Bookmarks panel's check does: the view's annotation undo is cleared whenever a
// document exists, even when the change is then refused as read-only.
bool CCommentsPanel::RefuseChange() {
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

void CCommentsPanel::OnGoTo() {
    const uint32_t id = SelectedComment();
    if (!id) {
        AfxMessageBox(IDS_SELECT_COMMENT, MB_OK | MB_ICONINFORMATION);
        return;
    }
    m_remembered = id;
    if (m_view)
        m_view->GoToComment(id);
}

// After AddNoteHere, the list has already been rebuilt through the view's signal, so the new id
// can be selected.
void CCommentsPanel::OnAdd() {
    if (!m_view || RefuseChange())
        return;
    // The note goes on the page shown; the view makes it (and says why it
    // cannot, when it cannot) and the list follows through its signal.
    const uint32_t id = m_view->AddNoteHere();
    if (!id)
        return;
    SelectComment(id);
    m_list->setFocus();
}

// The entry is reread before AnnotationsChanged, and its id is remembered, so the Reload that the
// signal starts puts the selection back on it.
void CCommentsPanel::OnEdit() {
    QListWidgetItem* item = SelectedComment() ? m_list->currentItem() : nullptr;
    if (!item || RefuseChange())
        return;
    CDocMain* doc = Doc();
    CNoteEditDlg dlg(this);
    dlg.m_text = item->data(kTextRole).toString();
    if (RunDialog(dlg) != IDOK || dlg.m_text.isEmpty())
        return;
    const uint32_t id = item->data(kIdRole).toUInt();
    if (!ChangeCommentText(doc, id, dlg.m_text))
        return;  // the entry shows what the engine still holds
    RereadEntry(item);
    m_remembered = id;
    if (m_view)
        m_view->AnnotationsChanged();
}

// Only highlights have a colour. The dialog starts from the current colour and writes the choice
// back through the pointer.
void CCommentsPanel::OnColor() {
    QListWidgetItem* item = SelectedComment() ? m_list->currentItem() : nullptr;
    if (!item || item->data(kTypeRole).toInt() != 1 || RefuseChange())
        return;
    CDocMain* doc = Doc();
    uint32_t colour = item->data(kColourRole).toUInt();
    if (!AskCommentColour(this, &colour))
        return;
    const uint32_t id = item->data(kIdRole).toUInt();
    if (!ChangeCommentColour(doc, id, colour))
        return;
    RereadEntry(item);
    m_remembered = id;
    if (m_view)
        m_view->AnnotationsChanged();
}

// The neighbour is chosen from the list before the rebuild. If the view's current comment is the
// deleted one, it is cleared before the view announces the change. With no neighbour, the rebuilt
// list picks its selection by Reload's own order.
void CCommentsPanel::OnDelete() {
    QListWidgetItem* item = SelectedComment() ? m_list->currentItem() : nullptr;
    if (!item || RefuseChange())
        return;
    if (AfxMessageBox(IDS_DELETE_COMMENT, MB_YESNO | MB_ICONEXCLAMATION) != IDYES)
        return;
    CDocMain* doc = Doc();
    const uint32_t id = item->data(kIdRole).toUInt();
    const tvl::ErrorCode err = tvl::DeleteComment(doc->document, id);
    if (err != tvl::ERR_NONE) {
        ReportFailure(err);  // the entry stays: nothing was removed
        return;
    }
    // The next entry takes the selection, else the one before.
    const int row = m_list->row(item);
    uint32_t next = 0;
    if (row + 1 < m_list->count())
        next = EntryId(row + 1);
    else if (row > 0)
        next = EntryId(row - 1);
    if (m_view && m_view->CurrentComment() == id)
        m_view->SetCurrentComment(0);
    m_remembered = next;
    if (m_view)
        m_view->AnnotationsChanged();
    else
        Reload(next);
    if (next)
        SelectComment(next);
}

bool CCommentsPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            OnGoTo();
            return true;
        }
        // A long entry is read through before the selection moves on: Down
        // pages while the entry's bottom is hidden (or nothing follows), Up
        // likewise with its top.
        if ((key->key() == Qt::Key_Down || key->key() == Qt::Key_Up) && key->modifiers() == Qt::NoModifier) {
            const bool down = key->key() == Qt::Key_Down;
            QListWidgetItem* item = m_list->currentItem();
            const int row = item ? m_list->row(item) : -1;
            const QRect r = item ? m_list->visualItemRect(item) : QRect();
            const int height = m_list->viewport()->height();
            // Down counts the entry as hidden when its bottom is at or below the viewport's
            // height; Up, when its top is above 0. Example: a 300 px entry at the top of a 200 px
            // viewport makes Down page instead of moving on. On the last row Down always pages.
            // With no current item, the key goes to the default handling.
            const bool hidden = item && (down ? r.bottom() >= height : r.top() < 0);
            const bool last = down ? row + 1 >= m_list->count() : row <= 0;
            if (item && (hidden || last)) {
                m_list->verticalScrollBar()->triggerAction(down ? QAbstractSlider::SliderPageStepAdd
                                                                : QAbstractSlider::SliderPageStepSub);
                return true;
            }
        }
    }
    return QDockWidget::eventFilter(watched, event);
}

// As in the Bookmarks panel, the object name is the key of the saved shown state.
void CCommentsPanel::closeEvent(QCloseEvent* event) {
    RememberPanelShown(objectName(), false);
    QDockWidget::closeEvent(event);
}
