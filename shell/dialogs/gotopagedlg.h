// Go To Page by number: a field for a page number from 1 to the page count.
// A number outside that range is refused with the page count named, and the
// dialog stays open; an empty field closes it without a move.
#pragma once

#include "app/framework.h"

class QLineEdit;

class CGoToPageNumberDlg : public CDialog {
    Q_OBJECT
public:
    // current: the page shown (from 1); count: pages in the document.
    CGoToPageNumberDlg(int current, int count, QWidget* parent = nullptr);

    // Out after OK: the page to show (from 1), or 0 for no move.
    int m_page = 0;
    QLineEdit* Edit() const { return m_edit; }

protected:
    bool OnInitDialog() override;
    void OnOK() override;

private:
    int m_current;
    int m_count;
    QLineEdit* m_edit;
};
