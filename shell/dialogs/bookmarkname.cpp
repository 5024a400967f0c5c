// The bookmark name dialog; see bookmarkname.h.
#include "dialogs/bookmarkname.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QVBoxLayout>

// The widgets are parented to the dialog, so Qt deletes them with it; m_edit stays valid for the
// dialog's lifetime, and NameEdit hands that same pointer out.
CBookmarkNameDlg::CBookmarkNameDlg(QWidget* parent) : CDialog(parent) {
    setWindowTitle(QStringLiteral("Bookmark Name"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    m_edit = new QLineEdit(this);
    m_edit->setObjectName(QStringLiteral("BookmarkName"));
    m_edit->setMinimumWidth(280);
    form->addRow(QStringLiteral("Name:"), m_edit);
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CBookmarkNameDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CBookmarkNameDlg::reject);
    layout->addWidget(buttons);
}

// DDX_Text pairs the edit with m_name, and the exchange's direction decides which one is copied
// into the other; this is how the proposed name goes in and the edited name comes out.
void CBookmarkNameDlg::DoDataExchange(CDataExchange* dx) {
    DDX_Text(dx, m_edit, m_name);
}

bool CBookmarkNameDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    // Selecting the whole text lets the first keystroke replace the proposed name.
    m_edit->selectAll();
    m_edit->setFocus();
    return false;
}
