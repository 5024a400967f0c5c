// The find bar; see findbar.h.
#include "dialogs/findbar.h"

#include "app/settings.h"
#include "dialogs/finddlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QToolButton>

namespace {

// The settings keep search strings of at most this many characters.
constexpr int kFindTextMax = 1024;

}  // namespace

CFindBar::CFindBar(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("FindBar"));
    setFrameShape(QFrame::StyledPanel);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(6, 3, 6, 3);
    auto* label = new QLabel(QStringLiteral("Find:"), this);
    m_field = new QLineEdit(this);
    // The field keeps the same limit as the settings, so a text searched from here always fits in
    // the stored history.
    m_field->setMaxLength(kFindTextMax);
    m_field->setClearButtonEnabled(true);
    m_field->setPlaceholderText(QStringLiteral("Enter: next, Shift+Enter: previous"));
    // The filter sends Enter and Esc typed in the field to eventFilter before the line edit
    // handles them.
    m_field->installEventFilter(this);
    label->setBuddy(m_field);
    m_prev = new QToolButton(this);
    m_prev->setArrowType(Qt::UpArrow);
    m_prev->setToolTip(QStringLiteral("Previous (Shift+Enter)"));
    m_next = new QToolButton(this);
    m_next->setArrowType(Qt::DownArrow);
    m_next->setToolTip(QStringLiteral("Next (Enter)"));
    m_case = new QCheckBox(QStringLiteral("Match case"), this);
    m_whole = new QCheckBox(QStringLiteral("Whole words"), this);
    m_close = new QToolButton(this);
    m_close->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    m_close->setAutoRaise(true);
    m_close->setToolTip(QStringLiteral("Close (Esc)"));
    row->addWidget(label);
    row->addWidget(m_field, 1);
    row->addWidget(m_prev);
    row->addWidget(m_next);
    row->addWidget(m_case);
    row->addWidget(m_whole);
    row->addWidget(m_close);
    connect(m_prev, &QToolButton::clicked, this, [this] { Search(false); });
    connect(m_next, &QToolButton::clicked, this, [this] { Search(true); });
    connect(m_close, &QToolButton::clicked, this, [this] { Close(); });
    // Each toggle writes the option to AppSettings at once as 1 or 0, and Open reads it back, so
    // the boxes always show the saved options.
    connect(m_case, &QCheckBox::toggled, this, [](bool on) { AppSettings.FindMatchCase = on ? 1 : 0; });
    connect(m_whole, &QCheckBox::toggled, this, [](bool on) { AppSettings.FindWholeWords = on ? 1 : 0; });
    // The bar starts hidden; Open is what shows it.
    hide();
}

void CFindBar::Open() {
    m_case->setChecked(AppSettings.FindMatchCase != 0);
    m_whole->setChecked(AppSettings.FindWholeWords != 0);
    // Only a hidden bar is refilled from the newest history entry, so reopening a visible bar
    // keeps whatever is being typed.
    if (!isVisible() && !AppSettings.FindHistory.isEmpty())
        m_field->setText(AppSettings.FindHistory.first());
    show();
    m_field->setFocus();
    m_field->selectAll();
}

void CFindBar::Search(bool forward) {
    const QString text = m_field->text();
    // An empty field only beeps: the history and the find callback are left untouched.
    if (text.isEmpty()) {
        QApplication::beep();
        return;
    }
    // The text is put at the head of the history before m_find runs, because the callback searches
    // for the first history entry.
    CFindDlg::AddToHistory(AppSettings.FindHistory, text);
    // Without a callback the search only records the text in the history.
    if (m_find)
        m_find(forward);
    // The next Enter searches again from the match.
    if (isVisible())
        m_field->setFocus();
}

void CFindBar::Close() {
    hide();
    // The owner learns of the close through this signal, after the bar is already hidden.
    emit closed();
}

void CFindBar::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        Close();
        return;
    }
    QFrame::keyPressEvent(event);
}

// Enter in the field searches forward, and Shift+Enter backward; returning true keeps the key from
// the line edit. Esc in the field is handled here, and keyPressEvent covers Esc that reaches the
// frame.
bool CFindBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_field && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            Search(!(key->modifiers() & Qt::ShiftModifier));
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            Close();
            return true;
        }
    }
    return QFrame::eventFilter(watched, event);
}
