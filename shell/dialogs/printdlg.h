// The Print dialog (where and what to print: connection, colour mode, page
// range) and the Print Options dialog (images, reverse order, margins in
// inches). The print command fills every member before opening the Print
// dialog and reads them after OK.
//
// Connections: "Infrared", the system's serial ports (at most eight, by
// device path) and "System printer". `m_port` is the connection's number as
// the settings keep it: 0 infrared, 1..8 the n-th serial port listed, 9 the
// system's printers; -1 for none chosen.
#pragma once

#include "app/framework.h"

#include <QStringList>

#include <functional>

class QComboBox;
class QLineEdit;
class QRadioButton;
class QPushButton;

class CPrintOptionsDlg : public CDialog {
    Q_OBJECT
public:
    explicit CPrintOptionsDlg(QWidget* parent = nullptr);
    // Beyond 32 inches either way a margin cannot be meant.
    static constexpr double kMaxMarginInches = 32.0;

    int m_printImages = 1;
    int m_reverse = 0;
    double m_left = 0.5, m_right = 0.5, m_top = 0.5, m_bottom = 0.5;

    QLineEdit* MarginEdit(int i) const { return m_edits[i]; }  // left, right, top, bottom

protected:
    void DoDataExchange(CDataExchange* dx) override;
    void OnOK() override;

private:
    class QCheckBox* m_images;
    class QCheckBox* m_reverseBox;
    QLineEdit* m_edits[4];
};

class CPrintDlg : public CDialog {
    Q_OBJECT
public:
    explicit CPrintDlg(QWidget* parent = nullptr);

    static constexpr int kPortInfrared = 0;
    static constexpr int kPortSystem = 9;
    static constexpr int kMaxSerialPorts = 8;
    // The system's serial printer ports, by device path (QSerialPortInfo);
    // tests install their own list. Null restores the system's.
    static void SetSerialPortLister(std::function<QStringList()> lister);
    static QStringList SerialPorts();

    int m_port = -1;
    int m_colour = -1;   // 0 black and white, 1 grayscale, 2 colour
    int m_range = 1;     // 0 all, 1 current, 2 pages
    int m_from = 1, m_to = 1;
    int m_pageCount = 0;
    int m_printImages = 1;
    int m_reverse = 0;
    double m_left = 0.5, m_right = 0.5, m_top = 0.5, m_bottom = 0.5;
    // The serial ports the list showed (index n - 1 for port n).
    QStringList m_serialPorts;

    QComboBox* PortBox() const { return m_portBox; }
    QComboBox* ColourBox() const { return m_colourBox; }
    QRadioButton* RangeButton(int i) const { return m_rangeButtons[i]; }
    QLineEdit* FromEdit() const { return m_fromEdit; }
    QLineEdit* ToEdit() const { return m_toEdit; }
    QPushButton* OptionsButton() const { return m_options; }
    QPushButton* OkButton() const { return m_ok; }
    // Tests answer the Options dialog themselves (null: the real one).
    std::function<int(CPrintOptionsDlg&)> runOptions;

protected:
    bool OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;
    void OnOK() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnOptions();
    void UpdateOkButton();
    QComboBox* m_portBox;
    QComboBox* m_colourBox;
    QRadioButton* m_rangeButtons[3];
    QLineEdit* m_fromEdit;
    QLineEdit* m_toEdit;
    QPushButton* m_options;
    QPushButton* m_ok;
};
