// The splash and the welcome text of a new installation.
#include "app/settings.h"
#include "dialogs/dialoganswer.h"
#include "dialogs/greeting.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

class Greeting : public ::testing::Test {
protected:
    // Every dialog is answered IDOK without being shown; for the welcome dialog the count, its
    // text and whether its parent could take input are recorded. AppSettings is restored
    // afterwards.
    void SetUp() override {
        saved = AppSettings;
        SetDialogAnswer([this](QDialog* d) {
            if (auto* w = qobject_cast<CWelcomeDlg*>(d)) {
                ++welcomes;
                text = w->Text()->toPlainText();
                // A welcome with no parent counts as enabled.
                enabledWhileShown = w->parentWidget() ? w->parentWidget()->isEnabled() : true;
            }
            return IDOK;
        });
    }
    void TearDown() override {
        SetDialogAnswer(nullptr);
        AppSettings = saved;
    }
    // Runs events until done holds or ms passes, then returns done() once more, so a condition met
    // on the last pass still counts.
    template <class F>
    static bool SpinUntil(F done, int ms = 3000) {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return done();
    }
    AppSettingsRecord saved;
    int welcomes = 0;
    QString text;
    bool enabledWhileShown = false;
};

TEST_F(Greeting, TheWelcomeTextIsShownOnceAndNeverAgain) {
    AppSettings.ShowWelcome = 1;
    EXPECT_TRUE(ShowWelcomeOnce(nullptr));
    EXPECT_EQ(welcomes, 1);
    EXPECT_TRUE(text.startsWith(QStringLiteral("Welcome to Tavinel Viewer.")));
    EXPECT_FALSE(text.contains(QLatin1Char('\r')));
    // Showing the welcome once clears ShowWelcome, which is why the second call returns false and
    // shows nothing.
    EXPECT_EQ(AppSettings.ShowWelcome, 0);
    EXPECT_FALSE(ShowWelcomeOnce(nullptr));
    EXPECT_EQ(welcomes, 1);
}

// The main window takes no input under the splash; the welcome text follows
// it, with the window usable again.
TEST_F(Greeting, TheSplashHoldsTheWindowThenTheWelcomeFollows) {
    AppSettings.ShowSplash = 1;
    AppSettings.ShowWelcome = 1;
    QWidget window;
    window.resize(400, 300);
    window.show();
    StartGreeting(&window, 50);
    // The splash disables the window at once, and the welcome waits until the event loop runs.
    EXPECT_FALSE(window.isEnabled());
    EXPECT_EQ(welcomes, 0);
    ASSERT_TRUE(SpinUntil([&] { return welcomes == 1; }));
    EXPECT_TRUE(window.isEnabled());
    EXPECT_TRUE(enabledWhileShown);
}

// Without the splash the welcome text comes at once; once seen, a later
// start greets with the splash alone.
TEST_F(Greeting, WithoutTheSplashTheWelcomeComesAtOnceAndOnlyWhileDue) {
    QWidget window;
    AppSettings.ShowSplash = 0;
    AppSettings.ShowWelcome = 1;
    StartGreeting(&window, 50);
    // Without the splash the window is never disabled.
    EXPECT_TRUE(window.isEnabled());
    ASSERT_TRUE(SpinUntil([&] { return welcomes == 1; }));
    // ShowWelcome is 0 after the first showing, so this start brings only the splash; the extra
    // event passes give a stray welcome a chance to arrive before the count is checked.
    AppSettings.ShowSplash = 1;
    StartGreeting(&window, 20);
    ASSERT_TRUE(SpinUntil([&] { return window.isEnabled(); }));
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(welcomes, 1);
}

}  // namespace
