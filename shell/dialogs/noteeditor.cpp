// The note editor; see noteeditor.h.
#include "dialogs/noteeditor.h"

#include "app/resource.h"

#include <QAction>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QVBoxLayout>

namespace {

// The edit menu's commands (the framework's edit ids).
constexpr int kCut = 57635;
constexpr int kPaste = 57637;
constexpr int kClear = 57632;
constexpr int kSelectAll = 32909;

}  // namespace

// The OK button follows the text and the edit gets its own context menu, so both are wired here
// before any text arrives; the final UpdateOk disables OK for the still-empty document.
CNoteEditDlg::CNoteEditDlg(QWidget* parent) : CDialog(parent) {
    setWindowTitle(QStringLiteral("Edit Comment"));
    auto* layout = new QVBoxLayout(this);
    m_edit = new QPlainTextEdit(this);
    m_edit->setObjectName(QStringLiteral("NoteText"));
    // Tab moves focus on to the buttons instead of typing a tab character into the note.
    m_edit->setTabChangesFocus(true);
    m_edit->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_edit->setMinimumSize(360, 180);
    // CustomContextMenu replaces the edit's built-in menu with m_menu, whose items PrepareEditMenu
    // enables each time it opens.
    m_edit->setContextMenuPolicy(Qt::CustomContextMenu);
    layout->addWidget(m_edit);
    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &CNoteEditDlg::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &CNoteEditDlg::reject);
    layout->addWidget(m_buttons);
    connect(m_edit, &QPlainTextEdit::textChanged, this, [this] { UpdateOk(); });
    // The undo state is kept from this signal because PrepareEditMenu needs it when the menu
    // opens.
    connect(m_edit, &QPlainTextEdit::undoAvailable, this, [this](bool on) { m_canUndo = on; });

    m_menu = new QMenu(this);
    // Each item carries its edit id as data; PrepareEditMenu switches on that id, not on the text,
    // to set the item's state.
    auto add = [this](int id, const QString& text, std::function<void()> run) {
        QAction* a = m_menu->addAction(text);
        a->setData(id);
        connect(a, &QAction::triggered, this, std::move(run));
    };
    add(ID_EDIT_UNDO, QStringLiteral("Undo"), [this] { m_edit->undo(); });
    m_menu->addSeparator();
    add(kCut, QStringLiteral("Cut"), [this] { m_edit->cut(); });
    add(ID_EDIT_COPY, QStringLiteral("Copy"), [this] { m_edit->copy(); });
    add(kPaste, QStringLiteral("Paste"), [this] { m_edit->paste(); });
    // Clear deletes the selection without touching the clipboard; it is enabled only while
    // something is selected.
    add(kClear, QStringLiteral("Clear"), [this] { m_edit->textCursor().removeSelectedText(); });
    m_menu->addSeparator();
    add(kSelectAll, QStringLiteral("Select All"), [this] { m_edit->selectAll(); });
    connect(m_edit, &QWidget::customContextMenuRequested, this,
            [this](QPoint at) { PrepareEditMenu()->popup(m_edit->viewport()->mapToGlobal(at)); });
    UpdateOk();
}

bool CNoteEditDlg::OnInitDialog() {
    if (m_adding)
        setWindowTitle(LoadStringRes(1804));  // "Add Note"
    CDialog::OnInitDialog();
    // Runs after the base initialisation so the caret lands after the note's starting text and
    // typing continues it.
    m_edit->moveCursor(QTextCursor::End);
    m_edit->setFocus();
    UpdateOk();
    return false;
}

void CNoteEditDlg::DoDataExchange(CDataExchange* dx) {
    if (dx->m_bSaveAndValidate)
        m_text = m_edit->toPlainText();
    else
        m_edit->setPlainText(m_text);
}

bool CNoteEditDlg::OkEnabled() const {
    return m_buttons->button(QDialogButtonBox::Ok)->isEnabled();
}

void CNoteEditDlg::UpdateOk() {
    // QTextDocument::isEmpty counts any character, so a note of only spaces or newlines still
    // enables OK.
    m_buttons->button(QDialogButtonBox::Ok)->setEnabled(!m_edit->document()->isEmpty());
}

QMenu* CNoteEditDlg::PrepareEditMenu() {
    const QTextCursor cursor = m_edit->textCursor();
    const bool selection = cursor.hasSelection();
    // For "abc" characterCount is 4, so length is 3; for an empty note length is 0 and Select All
    // stays disabled.
    const int length = m_edit->document()->characterCount() - 1;  // without the final paragraph mark
    // With "abc" selected from 0 to 3, all is true and Select All is disabled, since nothing more
    // could be selected.
    const bool all = selection && cursor.selectionStart() == 0 && cursor.selectionEnd() >= length;
    const QMimeData* clip = QGuiApplication::clipboard()->mimeData();
    for (QAction* a : m_menu->actions()) {
        switch (a->data().toInt()) {
        case ID_EDIT_UNDO: a->setEnabled(m_canUndo); break;
        case kCut:
        case ID_EDIT_COPY:
        case kClear: a->setEnabled(selection); break;
        case kPaste: a->setEnabled(clip && clip->hasText()); break;
        case kSelectAll: a->setEnabled(length > 0 && !all); break;
        default: break;
        }
    }
    return m_menu;
}
