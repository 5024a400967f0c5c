// Go To Page by number; see gotopagedlg.h.
#include "dialogs/gotopagedlg.h"

#include "app/resource.h"
#include "dialogs/zoomdlg.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QVBoxLayout>

CGoToPageNumberDlg::CGoToPageNumberDlg(int current, int count, QWidget* parent)
    : CDialog(parent), m_current(current), m_count(count) {
    setWindowTitle(LoadStringRes(IDS_GO_TO));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    m_edit = new QLineEdit(this);
    // The label shows the valid range, for example "Page (1-40):".
    form->addRow(FormatText(QStringLiteral("Page (1-%d):"), {count}), m_edit);
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CGoToPageNumberDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CGoToPageNumberDlg::reject);
    layout->addWidget(buttons);
}

bool CGoToPageNumberDlg::OnInitDialog() {
    // The field starts with the current page, all selected, so typing replaces it.
    m_edit->setText(QString::number(m_current));
    m_edit->selectAll();
    m_edit->setFocus();
    return CDialog::OnInitDialog();
}

void CGoToPageNumberDlg::OnOK() {
    QString text = m_edit->text().trimmed();
    if (text.isEmpty()) {
        // An empty field is accepted as "no move".
        m_page = 0;
        CDialog::OnOK();
        return;
    }
    int n = LeadingInt(text);
    // An out-of-range number shows a message, and the dialog stays open with the text selected for
    // correction.
    if (n < 1 || n > m_count) {
        AfxMessageBox(FormatStringRes(IDS_BAD_PAGE_NUMBER, {m_count}), MB_OK);
        m_edit->selectAll();
        m_edit->setFocus();
        return;
    }
    // The page already shown also gives 0, so the caller moves only to another page. On page 3,
    // typing 3 gives 0 and typing 7 gives 7.
    m_page = n == m_current ? 0 : n;
    CDialog::OnOK();
}
