// The Find dialog; see finddlg.h.
#include "dialogs/finddlg.h"

#include "app/settings.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

// The settings keep search strings of at most this many characters.
constexpr int kFindTextMax = 1024;

}  // namespace

// Every equal entry is removed before prepending, so the text appears once. Example: {"b","a","c"}
// plus "a" gives {"b","c"}, then {"a","b","c"}; the list is then cut to kFindHistoryMax from the
// old end.
void CFindDlg::AddToHistory(QStringList& history, const QString& text) {
    history.removeAll(text);
    history.prepend(text);
    while (history.size() > kFindHistoryMax)
        history.removeLast();
}

CFindDlg::CFindDlg(QWidget* parent) : CDialog(parent) {
    setWindowTitle(QStringLiteral("Find"));
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(QStringLiteral("Find &what:"), this);
    m_combo = new QComboBox(this);
    m_combo->setEditable(true);
    // Typed text is never added to the list, so only AddToHistory changes the history. Without a
    // completer, a history entry cannot replace what is being typed.
    m_combo->setInsertPolicy(QComboBox::NoInsert);
    m_combo->setCompleter(nullptr);
    m_combo->setMinimumContentsLength(24);
    // The edit keeps the same length limit as the stored search strings.
    m_combo->lineEdit()->setMaxLength(kFindTextMax);
    m_combo->lineEdit()->setTextMargins(1, 0, 1, 0);
    label->setBuddy(m_combo);
    layout->addWidget(label);
    layout->addWidget(m_combo);
    m_whole = new QCheckBox(QStringLiteral("Match &whole word only"), this);
    m_case = new QCheckBox(QStringLiteral("Match &case"), this);
    layout->addWidget(m_whole);
    layout->addWidget(m_case);
    auto* group = new QGroupBox(QStringLiteral("Direction"), this);
    auto* row = new QHBoxLayout(group);
    m_up = new QRadioButton(QStringLiteral("&Up"), group);
    m_down = new QRadioButton(QStringLiteral("&Down"), group);
    row->addWidget(m_up);
    row->addWidget(m_down);
    row->addStretch(1);
    layout->addWidget(group);
    auto* buttons = new QDialogButtonBox(this);
    m_findNext = buttons->addButton(QStringLiteral("Find Next"), QDialogButtonBox::AcceptRole);
    m_findNext->setDefault(true);
    buttons->addButton(QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &CFindDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CFindDlg::reject);
    layout->addWidget(buttons);
    // Each change to the text decides again whether Find Next can be pressed.
    connect(m_combo, &QComboBox::editTextChanged, this, [this] { UpdateFindButton(); });
    // Enter is the dialog's (the combo box would keep it for its list).
    m_combo->installEventFilter(this);
    // Both the combo and its line edit are filtered, because the key press reaches whichever of
    // them has the focus.
    m_combo->lineEdit()->installEventFilter(this);
}

bool CFindDlg::OnInitDialog() {
    const bool ok = CDialog::OnInitDialog();
    // The list is rebuilt from m_history on each run, so repeated runs do not pile up entries. An
    // empty history clears the text, which leaves Find Next disabled.
    m_combo->clear();
    m_combo->addItems(m_history);
    if (!m_history.isEmpty())
        m_combo->setCurrentIndex(0);
    else
        m_combo->setEditText(QString());
    m_combo->lineEdit()->selectAll();
    UpdateFindButton();
    m_combo->setFocus();
    return ok;
}

void CFindDlg::DoDataExchange(CDataExchange* dx) {
    DDX_Check(dx, m_whole, m_wholeWords);
    DDX_Check(dx, m_case, m_matchCase);
    if (dx->m_bSaveAndValidate) {
        m_text = m_combo->currentText();
        // The direction is read back as 0 for Up, 1 for Down and -1 when neither button is
        // checked.
        m_direction = m_up->isChecked() ? 0 : m_down->isChecked() ? 1 : -1;
    } else {
        // Neither radio button is set for a direction of none.
        m_up->setAutoExclusive(false);
        // An auto-exclusive pair will not let both buttons be unchecked, so exclusivity is off
        // while both are set, then on again so the user's clicks still pick one.
        m_down->setAutoExclusive(false);
        m_up->setChecked(m_direction == 0);
        m_down->setChecked(m_direction == 1);
        m_up->setAutoExclusive(true);
        m_down->setAutoExclusive(true);
    }
}

void CFindDlg::UpdateFindButton() {
    const bool any = !m_combo->currentText().isEmpty();
    m_findNext->setEnabled(any);
    // While there is no text, the focus is kept in the combo.
    if (!any)
        m_combo->setFocus();
}

void CFindDlg::OnOK() {
    // The check is needed because Enter reaches OnOK through the filter even while Find Next is
    // disabled; empty text beeps and the dialog stays open.
    if (m_combo->currentText().isEmpty()) {
        QApplication::beep();
        m_combo->setFocus();
        return;
    }
    CDialog::OnOK();
}

bool CFindDlg::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == m_combo || watched == m_combo->lineEdit()) && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // Enter takes the same path as the Find Next button, so it is refused in the same way.
            OnOK();
            return true;
        }
    }
    return CDialog::eventFilter(watched, event);
}
