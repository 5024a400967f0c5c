// The small dialogs: About, Options, the keyboard shortcuts list and the
// highlighter colour picker.
#pragma once

#include "app/framework.h"

#include <QList>

#include <array>
#include <cstdint>

class QAction;
class QCheckBox;
class QPushButton;

class CAboutDlg : public CDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};

// "Show splash screen on startup" (the ShowSplash setting).
class COptionsDlg : public CDialog {
    Q_OBJECT
public:
    explicit COptionsDlg(QWidget* parent = nullptr);
    int m_showSplash = 1;
    QCheckBox* SplashBox() const { return m_splash; }

protected:
    void DoDataExchange(CDataExchange* dx) override;

private:
    QCheckBox* m_splash;
};

// Every command that has a key, with its key, read from the actions
// themselves so that the list cannot drift from what the keys do.
class CShortcutsDlg : public QDialog {
    Q_OBJECT
public:
    CShortcutsDlg(const QList<QAction*>& actions, QWidget* parent = nullptr);
    int RowCount() const;
    // The page view's own keys and gestures, listed after the commands.
    static const int kViewKeyRows;

private:
    class QTableWidget* m_table;
};

// Eight colours; the value is a 0x00BBGGRR colour reference. A value that is
// none of the eight leaves every button unchosen, and OK then keeps it.
class CColorDlg : public CDialog {
    Q_OBJECT
public:
    static constexpr std::array<uint32_t, 8> kColors = {0x0000FFFF, 0x0000FF00, 0x00FFFF00, 0x00FF00FF,
                                                        0x00FF0000, 0x000000FF, 0x00C0C0C0, 0x00000000};
    explicit CColorDlg(QWidget* parent = nullptr);
    uint32_t m_color = 0x0000FFFF;
    QPushButton* Button(int i) const { return m_buttons[size_t(i)]; }

protected:
    bool OnInitDialog() override;
    void OnOK() override;

private:
    std::array<QPushButton*, 8> m_buttons{};
};
