// "Bookmark Name": the one-line name of a personal bookmark, asked when a
// bookmark is added and when it is renamed.
#pragma once

#include "app/framework.h"

class QLineEdit;

class CBookmarkNameDlg : public CDialog {
    Q_OBJECT
public:
    explicit CBookmarkNameDlg(QWidget* parent = nullptr);
    // In: the proposed name; out on OK: the edit's whole text.
    QString m_name;
    QLineEdit* NameEdit() const { return m_edit; }

protected:
    void DoDataExchange(CDataExchange* dx) override;
    bool OnInitDialog() override;

private:
    QLineEdit* m_edit;
};
