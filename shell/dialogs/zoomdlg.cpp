// The Zoom dialog; see zoomdlg.h.
#include "dialogs/zoomdlg.h"

#include "view/viewmain.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>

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

CZoomDlg::CZoomDlg(QWidget* parent) : CDialog(parent) {
    setWindowTitle(QStringLiteral("Zoom"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    m_combo = new QComboBox(this);
    m_combo->setEditable(true);
    m_combo->setInsertPolicy(QComboBox::NoInsert);
    form->addRow(QStringLiteral("Zoom Level:"), m_combo);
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
    m_combo->setEditText(FormatText(QStringLiteral("%d%%"), {m_value}));
    m_combo->lineEdit()->selectAll();
    m_combo->setFocus();
    return CDialog::OnInitDialog();
}

void CZoomDlg::OnOK() {
    int value = LeadingInt(m_combo->currentText());
    if (value < 10 || value > 300) {
        AfxMessageBox(LoadStringRes(2101), MB_OK);
        m_combo->setFocus();
        return;
    }
    m_value = value;
    CDialog::OnOK();
}
