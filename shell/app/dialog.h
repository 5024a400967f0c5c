// Modal dialogs with data exchange between members and controls.
#pragma once

#include <QDialog>
#include <QString>

class QCheckBox;
class QComboBox;
class QLineEdit;

class CDataExchange {
public:
    CDataExchange(QWidget* dialog, bool saveAndValidate)
        : m_pDlgWnd(dialog), m_bSaveAndValidate(saveAndValidate) {}
    // A value did not convert: the user is told, the exchange stops.
    void Fail(QWidget* control, const QString& message);

    QWidget* m_pDlgWnd;
    bool m_bSaveAndValidate;
    bool m_failed = false;
};

void DDX_Text(CDataExchange* dx, QLineEdit* edit, QString& value);
void DDX_Text(CDataExchange* dx, QLineEdit* edit, int& value);
void DDX_Text(CDataExchange* dx, QLineEdit* edit, double& value);
void DDX_Check(CDataExchange* dx, QCheckBox* box, int& value);
void DDX_CBString(CDataExchange* dx, QComboBox* box, QString& value);
void DDX_CBIndex(CDataExchange* dx, QComboBox* box, int& value);

class CDialog : public QDialog {
    Q_OBJECT
public:
    explicit CDialog(QWidget* parent = nullptr);
    // IDOK or IDCANCEL.
    int DoModal();
    // Moves data between members and controls; false when a value is refused.
    bool UpdateData(bool saveAndValidate = true);

protected:
    virtual bool OnInitDialog();
    virtual void DoDataExchange(CDataExchange*) {}
    virtual void OnOK();
    virtual void OnCancel();
    void accept() override { OnOK(); }
    void reject() override { OnCancel(); }
    void showEvent(QShowEvent* event) override;

private:
    bool m_initialised = false;
};
