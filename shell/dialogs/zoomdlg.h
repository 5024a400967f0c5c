// Small number dialogs of the view: the Zoom dialog (a percent from 10 to
// 300, typed or chosen from the zoom levels) and the leading-integer reading
// both number dialogs share.
#pragma once

#include "app/framework.h"

class QComboBox;

// The number at the start of text, as the C library reads it: blanks, an
// optional sign, digits; 0 when there are no digits. Saturates instead of
// overflowing.
int LeadingInt(const QString& text);
// A zoom percent typed by the user: the leading integer when it is a zoom
// the view can show (10 to 300), else 0 (refused).
int ParseZoomPercent(const QString& text);

class CZoomDlg : public CDialog {
    Q_OBJECT
public:
    explicit CZoomDlg(QWidget* parent = nullptr);

    // In: the percent shown at opening (0 for none). Out: the chosen percent.
    int m_value = 0;
    QComboBox* Combo() const { return m_combo; }

protected:
    bool OnInitDialog() override;
    void OnOK() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QComboBox* m_combo;
};
