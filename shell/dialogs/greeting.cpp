// The splash and the welcome text; see greeting.h.
#include "dialogs/greeting.h"

#include "app/icons.h"
#include "app/resource.h"
#include "app/settings.h"
#include "dialogs/dialoganswer.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

CWelcomeDlg::CWelcomeDlg(QWidget* parent) : CDialog(parent) {
    setWindowTitle(QStringLiteral("Welcome"));
    auto* layout = new QVBoxLayout(this);
    m_text = new QPlainTextEdit(this);
    m_text->setReadOnly(true);
    // The table's line ends are CR LF; the box wants plain line feeds.
    m_text->setPlainText(LoadStringRes(IDS_WELCOME_TEXT).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    layout->addWidget(m_text);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CWelcomeDlg::accept);
    layout->addWidget(buttons);
    resize(460, 320);
    m_text->setFocus();
}

CSplashWnd::CSplashWnd(QWidget* over, int ms, std::function<void()> done)
    : QWidget(over, Qt::SplashScreen | Qt::FramelessWindowHint), m_over(over), m_done(std::move(done)) {
    // When the timer closes the splash it is deleted, and its destructor re-enables the main
    // window and schedules done.
    setAttribute(Qt::WA_DeleteOnClose);
    resize(200, 200);
    if (over) {
        // The main window takes no input until the destructor re-enables it.
        over->setEnabled(false);
        move(over->geometry().center() - rect().center());
    }
    // The timer belongs to the splash, so it is dropped if the splash goes away first.
    QTimer::singleShot(ms, this, [this] { close(); });
}

CSplashWnd::~CSplashWnd() {
    if (m_over)
        m_over->setEnabled(true);
    if (m_done) {
        // After the splash is gone, not from inside its destruction.
        auto done = std::move(m_done);
        // The call is queued on qApp, which outlives the splash, and the lambda holds its own copy
        // of the callback.
        QTimer::singleShot(0, qApp, [done] { done(); });
    }
}

void CSplashWnd::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    // The picture takes three quarters of the shorter side: 150 by 150 in the 200 by 200 window,
    // centred.
    const int side = std::min(width(), height()) * 3 / 4;
    const QRect box(rect().center() - QPoint(side / 2, side / 2), QSize(side, side));
    PaintedIcon(IconKind::App).paint(&p, box);
}

bool ShowWelcomeOnce(QWidget* parent) {
    // When the welcome is no longer due, nothing is shown and the result is false.
    if (!AppSettings.ShowWelcome)
        return false;
    // Cleared first: a welcome box open while the program ends is not due again.
    AppSettings.ShowWelcome = 0;
    if (CWinApp* app = AfxGetApp())
        app->WriteProfileInt(kSettingsSection, QStringLiteral("ShowWelcome"), 0);
    CWelcomeDlg dlg(parent);
    // RunDialog lets an installed test answer stand in for the person; the result is not needed.
    RunDialog(dlg);
    return true;
}

void StartGreeting(QWidget* mainWindow, int splashMs) {
    // With QPointer, a main window deleted before the welcome runs turns into a null parent rather
    // than a dangling one.
    QPointer<QWidget> window(mainWindow);
    auto welcome = [window] { ShowWelcomeOnce(window); };
    if (AppSettings.ShowSplash && mainWindow) {
        auto* splash = new CSplashWnd(mainWindow, splashMs, welcome);
        splash->show();
        return;
    }
    // Without the splash, the welcome is queued until the event loop runs instead of opening
    // inside this call.
    QTimer::singleShot(0, qApp, welcome);
}
