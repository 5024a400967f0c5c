// Dialogs and data exchange; see dialog.h.
#include "app/dialog.h"

#include "app/cmdtarget.h"
#include "app/framewnd.h"
#include "app/msgbox.h"
#include "app/winapp.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

// Only the first failure of an exchange is reported: later DDX calls see m_failed and return at
// once, so the user gets one message box and focus lands on the first refused control.
void CDataExchange::Fail(QWidget* control, const QString& message) {
    if (m_failed)
        return;
    m_failed = true;
    AfxMessageBox(message, MB_OK | MB_ICONEXCLAMATION);
    if (control)
        control->setFocus();
}

void DDX_Text(CDataExchange* dx, QLineEdit* edit, QString& value) {
    if (dx->m_failed)
        return;
    if (dx->m_bSaveAndValidate)
        value = edit->text();
    else
        edit->setText(value);
}

// When saving, surrounding spaces are trimmed before conversion, so " 42 " stores 42. Text such as
// "4x" fails the exchange and leaves value as it was.
void DDX_Text(CDataExchange* dx, QLineEdit* edit, int& value) {
    if (dx->m_failed)
        return;
    if (!dx->m_bSaveAndValidate) {
        edit->setText(QString::number(value));
        return;
    }
    bool ok = false;
    int v = edit->text().trimmed().toInt(&ok);
    if (!ok)
        return dx->Fail(edit, QStringLiteral("Please enter an integer."));
    value = v;
}

void DDX_Text(CDataExchange* dx, QLineEdit* edit, double& value) {
    if (dx->m_failed)
        return;
    if (!dx->m_bSaveAndValidate) {
        // Up to 15 significant digits are shown, so 0.1 shows as "0.1" and 1.0/3 as
        // "0.333333333333333".
        edit->setText(QString::number(value, 'g', 15));
        return;
    }
    bool ok = false;
    double v = edit->text().trimmed().toDouble(&ok);
    if (!ok)
        return dx->Fail(edit, QStringLiteral("Please enter a number."));
    value = v;
}

void DDX_Check(CDataExchange* dx, QCheckBox* box, int& value) {
    if (dx->m_failed)
        return;
    if (dx->m_bSaveAndValidate)
        value = box->isChecked() ? 1 : 0;
    else
        box->setChecked(value != 0);
}

void DDX_CBString(CDataExchange* dx, QComboBox* box, QString& value) {
    if (dx->m_failed)
        return;
    if (dx->m_bSaveAndValidate)
        value = box->currentText();
    else if (box->isEditable())
        box->setEditText(value);
    else
        box->setCurrentIndex(box->findText(value));
}

void DDX_CBIndex(CDataExchange* dx, QComboBox* box, int& value) {
    if (dx->m_failed)
        return;
    // Reads -1 when nothing is selected.
    if (dx->m_bSaveAndValidate)
        value = box->currentIndex();
    else
        box->setCurrentIndex(value);
}

// Without a parent the dialog is owned by the main window.
CDialog::CDialog(QWidget* parent) : QDialog(parent ? parent : AfxGetMainWnd()) {}

int CDialog::DoModal() {
    CModalScope modal;
    // Every ending other than an accepted one, such as closing the window, counts as IDCANCEL.
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

bool CDialog::UpdateData(bool saveAndValidate) {
    // Each call uses a new exchange object, so a refusal in one call does not carry over to the
    // next.
    CDataExchange dx(this, saveAndValidate);
    DoDataExchange(&dx);
    return !dx.m_failed;
}

bool CDialog::OnInitDialog() {
    UpdateData(false);
    return true;
}

void CDialog::showEvent(QShowEvent* event) {
    // OnInitDialog runs only on the first show, before the base handling, so hiding and showing
    // the dialog again does not reload the controls from the members.
    if (!m_initialised) {
        m_initialised = true;
        OnInitDialog();
    }
    QDialog::showEvent(event);
}

void CDialog::OnOK() {
    // Calls the base accept, because accept() is overridden to call OnOK and would loop. A refused
    // value keeps the dialog open.
    if (UpdateData(true))
        QDialog::accept();
}

void CDialog::OnCancel() {
    QDialog::reject();
}
