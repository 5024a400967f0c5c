// The greeting of a new installation: the splash over the main window at
// start (while ShowSplash is set) and the welcome text, shown once (while
// ShowWelcome is set, cleared after it has been shown).
#pragma once

#include "app/framework.h"

#include <QWidget>

#include <functional>

class QPlainTextEdit;

// The welcome text (string 1602) in a read-only box.
class CWelcomeDlg : public CDialog {
    Q_OBJECT
public:
    explicit CWelcomeDlg(QWidget* parent = nullptr);
    QPlainTextEdit* Text() const { return m_text; }

private:
    QPlainTextEdit* m_text;
};

// A black window with the application's picture, over the main window for
// `ms` milliseconds; the main window takes no input meanwhile. Deletes itself
// and then calls `done`.
class CSplashWnd : public QWidget {
    Q_OBJECT
public:
    CSplashWnd(QWidget* over, int ms, std::function<void()> done);
    ~CSplashWnd() override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* m_over;
    std::function<void()> m_done;
};

// Shows the welcome text if it is still due and clears ShowWelcome (saved at
// once, so a crash later does not show it again). True when it was shown.
bool ShowWelcomeOnce(QWidget* parent);

// The start of a launch: the splash when ShowSplash is set, then the welcome
// text if still due; without the splash the welcome text comes at once.
// `splashMs` is the splash's time (2000 for a person).
void StartGreeting(QWidget* mainWindow, int splashMs = 2000);
