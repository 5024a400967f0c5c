// The Zoom dialog; see zoomdlg.h.
#include "dialogs/zoomdlg.h"

#include "app/resource.h"
#include "view/viewmain.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>

// Example: " -25%" skips the blank, reads the sign and 25 and returns -25; "12abc" gives 12 and
// "%" gives 0. Only spaces and tabs count as blanks.
int LeadingInt(const QString& text) {
    qsizetype i = 0;
    while (i < text.size() && (text[i] == QLatin1Char(' ') || text[i] == QLatin1Char('\t')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-')))
        negative = text[i++] == QLatin1Char('-');
    long long v = 0;
    for (; i < text.size() && text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9'); ++i)
        v = std::min<long long>(v * 10 + (text[i].unicode() - '0'), INT_MAX);
    return int(negative ? -v : v);
}

int ParseZoomPercent(const QString& text) {
    const int value = LeadingInt(text);
    // Example: "150%" gives 150, while "5%" or "400%" gives 0, the refusal that OnOK reports.
    return value >= 10 && value <= 300 ? value : 0;
}

CZoomDlg::CZoomDlg(QWidget* parent) : CDialog(parent) {
    setWindowTitle(QStringLiteral("Zoom"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    m_combo = new QComboBox(this);
    m_combo->setEditable(true);
    // NoInsert keeps typed text out of the list of levels.
    m_combo->setInsertPolicy(QComboBox::NoInsert);
    form->addRow(QStringLiteral("Zoom Level:"), m_combo);
    // The combo box keeps the first Enter for itself (it gets the keys first
    // and passes them to its line edit directly); one Enter is enough.
    m_combo->installEventFilter(this);
    m_combo->lineEdit()->installEventFilter(this);
    // Without a completer, typed digits are not completed to a listed level.
    m_combo->setCompleter(nullptr);
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CZoomDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CZoomDlg::reject);
    layout->addWidget(buttons);
}

bool CZoomDlg::OnInitDialog() {
    m_combo->clear();
    for (int16_t level : CViewMain::zoomLevels)
        m_combo->addItem(FormatText(QStringLiteral("%d%%"), {int(level)}));
    // The typed field starts at m_value in the same percent format as the list, selected so that
    // typing replaces it.
    m_combo->setEditText(FormatText(QStringLiteral("%d%%"), {m_value}));
    m_combo->lineEdit()->selectAll();
    m_combo->setFocus();
    return CDialog::OnInitDialog();
}

bool CZoomDlg::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == m_combo || watched == m_combo->lineEdit()) && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Return or Enter accepts at once through OnOK and is consumed, so the combo box does not
        // act on it as well.
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            OnOK();
            return true;
        }
    }
    return CDialog::eventFilter(watched, event);
}

void CZoomDlg::OnOK() {
    const int value = ParseZoomPercent(m_combo->currentText());
    // A refused entry shows the message and keeps the dialog open with m_value unchanged.
    if (value == 0) {
        AfxMessageBox(LoadStringRes(IDS_BAD_ZOOM), MB_OK);
        m_combo->setFocus();
        return;
    }
    m_value = value;
    CDialog::OnOK();
}
