// Find in the view: Find Next down and up, the wrap-around question and where
// the search stops after it, the match shown as the selection, cancelling by a
// click or Esc, a close or a hand-over waiting for the search, the Find
// dialog and its history.
#include "app/resource.h"
#include "dialogs/findbar.h"
#include "dialogs/finddlg.h"
#include "dialogs/findprogress.h"
#include "view_text_fixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

using namespace viewtest;

namespace {

// The two wrap questions, compared with the text of each message box the hook records: kWrapDown
// comes when a downward search passes the last page, and kWrapUp when an upward one passes the
// first.
const QString kWrapDown = QStringLiteral("Reached the end of the document. Continue finding from the beginning?");
const QString kWrapUp = QStringLiteral("Reached the beginning of the document. Continue finding from the end?");

// The pattern is joined in by concatenation, so any % signs in it reach the message as they are.
QString NotFound(const QString& pattern) {
    return QStringLiteral("\"") + pattern + QStringLiteral("\" was not found in the document.");
}

class FindTest : public TextViewTest {
protected:
    // Searches for `pattern` from the current page; the pages searched
    // (from the first look at events on, which is at once here) are recorded.
    void FindNext(const QString& pattern, int direction = -1) {
        // FindNext(direction) takes no pattern, so putting it at the head of the find history is
        // how the search gets it; nothing trims the history here, so repeated calls stack entries.
        AppSettings.FindHistory.prepend(pattern);
        searched.clear();
        // A delay of zero lets the progress window appear for the first page already.
        CViewMain::SearchProgressDelay() = 0;
        // Runs once for each page as it is searched: it records the page and passes it to onStep,
        // which is how a test injects events in the middle of a search.
        CViewMain::SearchStepHook() = [this](int page) {
            searched.push_back(page);
            if (onStep)
                onStep(page);
        };
        // Cleared so that Shown() reports only the message boxes of this search.
        app->shown.clear();
        v->FindNext(direction);
        Settle();
    }
    // Only the texts of the recorded boxes, in the order they were shown, so a test can compare
    // the whole sequence at once.
    std::vector<QString> Shown() const {
        std::vector<QString> texts;
        for (const MessageBoxRequest& r : app->shown)
            texts.push_back(r.text);
        return texts;
    }

    // Page indices are zero-based, in the order they were searched.
    std::vector<int> searched;
    std::function<void(int)> onStep;
};

// Starting at page 0 and going down, all six pages (0 to 5) are covered before the end, so there
// is nothing left to wrap to and no question is asked.
TEST_F(FindTest, DownFromTheStartReportsNotFoundWithoutAsking) {
    FindNext(QStringLiteral("zebra"));
    EXPECT_EQ(Shown(), std::vector<QString>{NotFound(QStringLiteral("zebra"))});
    EXPECT_EQ(searched, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(app->doc()->pageIndex, 0);
}

// From index 2 it searches 2 to 5, asks, then searches 0 and 1 and stops before 2. Each page is
// searched once, and a failed search leaves the page and the selection unchanged.
TEST_F(FindTest, DownFromPageThreeAsksThenStopsAtPageThree) {
    v->GoToPage(2);
    app->answer = IDYES;
    FindNext(QStringLiteral("zebra"));
    EXPECT_EQ(Shown(), (std::vector<QString>{kWrapDown, NotFound(QStringLiteral("zebra"))}));
    EXPECT_EQ(searched, (std::vector<int>{2, 3, 4, 5, 0, 1}));
    EXPECT_EQ(app->doc()->pageIndex, 2);
    EXPECT_FALSE(v->HasSelection());
}

// On IDNO the search ends after the question, so no not-found message follows it.
TEST_F(FindTest, AnsweringNoEndsTheSearchSilently) {
    v->GoToPage(2);
    app->answer = IDNO;
    FindNext(QStringLiteral("needle"));
    EXPECT_EQ(Shown(), std::vector<QString>{kWrapDown});
    EXPECT_EQ(app->doc()->pageIndex, 2);
    EXPECT_FALSE(v->HasSelection());
}

// The pattern's case differs from the text, yet the default search matches it on page 0 after the
// wrap.
TEST_F(FindTest, AMatchAfterTheWrapIsShownAsTheSelection) {
    v->GoToPage(2);
    app->answer = IDYES;
    FindNext(QStringLiteral("NEEDLE"));
    EXPECT_EQ(Shown(), std::vector<QString>{kWrapDown});
    EXPECT_EQ(app->doc()->pageIndex, 0);
    ASSERT_TRUE(v->HasSelection());
    EXPECT_TRUE(SamePositions(v->Selection(), Find(u"needle")));
    // Match case: the capitals are not in the document.
    AppSettings.FindMatchCase = 1;
    // This search starts from the match on page 0, not from the top, so it reaches the end and
    // asks to wrap again before it reports the pattern missing.
    FindNext(QStringLiteral("NEEDLE"));
    EXPECT_EQ(Shown(), (std::vector<QString>{kWrapDown, NotFound(QStringLiteral("NEEDLE"))}));
}

TEST_F(FindTest, FindNextAgainFindsTheNextOccurrenceAndUpGoesBack) {
    FindNext(QStringLiteral("alpha"));
    ASSERT_TRUE(v->HasSelection());
    EXPECT_EQ(app->doc()->pageIndex, 0);
    const tvl::AnchorRange first = v->Selection();
    FindNext(QStringLiteral("alpha"));
    ASSERT_TRUE(v->HasSelection());
    EXPECT_EQ(app->doc()->pageIndex, 2);
    EXPECT_TRUE(SamePositions(v->Selection(), Find(u"alpha")));
    EXPECT_TRUE(Shown().empty());
    // Up from there: back to the first one.
    FindNext(QStringLiteral("alpha"), 0);
    EXPECT_EQ(app->doc()->pageIndex, 0);
    EXPECT_TRUE(SamePositions(v->Selection(), first));
}

// Going up from page 0 leads straight to the question; page 0 is then searched again as the last
// of the wrapped pass, and the search stops there.
TEST_F(FindTest, UpFromTheFirstPageAsksAndEnds) {
    app->answer = IDYES;
    FindNext(QStringLiteral("zebra"), 0);
    EXPECT_EQ(Shown(), (std::vector<QString>{kWrapUp, NotFound(QStringLiteral("zebra"))}));
    // Every page once after the question; the search does not go round again.
    EXPECT_EQ(searched, (std::vector<int>{0, 5, 4, 3, 2, 1, 0}));
}

TEST_F(FindTest, WholeWordsSkipsAMatchInsideAWord) {
    AppSettings.FindWholeWords = 1;
    // "alph" occurs only inside a longer word, so whole words finds nothing; with the option off,
    // the same text matches.
    FindNext(QStringLiteral("alph"));
    EXPECT_EQ(Shown(), std::vector<QString>{NotFound(QStringLiteral("alph"))});
    AppSettings.FindWholeWords = 0;
    FindNext(QStringLiteral("alph"));
    EXPECT_TRUE(v->HasSelection());
}

TEST_F(FindTest, ThePatternIsAnInsertNeverAFormat) {
    // The pattern carries both printf and Qt argument placeholders; they must appear unchanged in
    // the message.
    FindNext(QStringLiteral("%1 %s %d %%"));
    EXPECT_EQ(Shown(), std::vector<QString>{NotFound(QStringLiteral("%1 %s %d %%"))});
}

TEST_F(FindTest, AClickOrEscCancelsAndLeavesPageAndSelectionAlone) {
    struct Case {
        const char* name;
        std::function<void(CViewMain*)> post;
    } cases[] = {
        {"click",
         [](CViewMain* view) {
             QWidget* w = view->viewport();
             // Posted rather than sent, so the press waits in the queue until the search itself
             // reads events.
             QCoreApplication::postEvent(w, new QMouseEvent(QEvent::MouseButtonPress, QPointF(5, 5),
                                                            w->mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                                                            Qt::LeftButton, Qt::NoModifier));
         }},
        {"escape",
         [](CViewMain* view) {
             QCoreApplication::postEvent(view, new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
         }},
    };
    // Each event is posted while page 3 is searched and is only seen when the search looks at its
    // events. The search then stops after page 3, with no message, and leaves the page and the
    // selection as they were before it began.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        v->GoToPage(1);
        // Select All gives a selection that a cancelled search must leave in place.
        ASSERT_TRUE(app->Command(ID_EDIT_SELECT_ALL));
        const tvl::AnchorRange before = v->Selection();
        // The press arrives while page 4 is being searched.
        onStep = [&](int page) {
            if (page == 3)
                c.post(v);
        };
        FindNext(QStringLiteral("zebra"));
        // Reset because the hook captures this iteration's case by reference.
        onStep = nullptr;
        EXPECT_TRUE(Shown().empty());
        EXPECT_EQ(searched, (std::vector<int>{1, 2, 3}));
        EXPECT_EQ(app->doc()->pageIndex, 1);
        EXPECT_TRUE(SamePositions(v->Selection(), before));
        EXPECT_FALSE(v->IsSearching());
    }
}

TEST_F(FindTest, TheProgressWindowNamesThePageAndThePattern) {
    QString lines[3];
    bool visible = false;
    onStep = [&](int page) {
        if (page != 2)
            return;
        // The window only exists while the search runs, so its state is read from inside the hook.
        auto* w = v->window()->findChild<CSearchProgressWnd*>();
        ASSERT_TRUE(w);
        visible = w->isVisible();
        for (int i = 0; i < 3; ++i)
            lines[i] = w->Line(i);
    };
    FindNext(QStringLiteral("zebra"));
    EXPECT_TRUE(visible);
    // Set while page 2 was searched.
    EXPECT_EQ(lines[0], QStringLiteral("Searching page 2 for"));
    EXPECT_EQ(lines[1], QStringLiteral("\"zebra\""));
    EXPECT_EQ(lines[2], QStringLiteral("(tap to cancel)"));
    // Gone at the end.
    EXPECT_EQ(v->window()->findChild<CSearchProgressWnd*>(), nullptr);
}

// The hand-over and the close are both requested during the search. The close is refused, and the
// document is not replaced while the search runs; both take effect only after the search has
// ended.
TEST_F(FindTest, ACloseOrAHandOverWaitsUntilTheSearchEnds) {
    const QString other = dir.filePath("Other.tvl");
    ASSERT_TRUE(MakeDocument(PagesJson(2, 300, 300), other));
    // Starts true, so the check fails if the hook never reached page 2.
    bool closedDuringSearch = true;
    QString pathDuringSearch;
    onStep = [&](int page) {
        if (page != 2)
            return;
        app->app.HandOver(other);
        closedDuringSearch = app->frame()->close();
        QCoreApplication::processEvents();
        // doc() can be null, so the path is read only when a document exists.
        pathDuringSearch = app->doc() ? app->doc()->GetPathName() : QString();
    };
    FindNext(QStringLiteral("zebra"));
    EXPECT_FALSE(closedDuringSearch);
    EXPECT_EQ(pathDuringSearch, path);
    // Afterwards both happen: the other file opens, then the window closes.
    EXPECT_TRUE(SpinUntil([this] { return !app->frame()->isVisible(); }));
    EXPECT_EQ(Shown(), std::vector<QString>{NotFound(QStringLiteral("zebra"))});
}

// ---- the Find dialog and its history ---------------------------------------------------------------

TEST(FindHistory, ARepeatMovesToTheTopAndTheEleventhDropsTheOldest) {
    // AddToHistory puts the text first, drops an earlier copy that matches exactly (case counts),
    // and keeps at most ten entries by dropping the oldest; a repeat in a full list removes
    // nothing else.
    struct Case {
        const char* name;
        QStringList before;
        QString text;
        QStringList after;
    } cases[] = {
        {"first", {}, "a", {"a"}},
        {"repeat moves to the top", {"c", "b", "a"}, "a", {"a", "c", "b"}},
        {"case variants are kept", {"Apple", "b"}, "apple", {"apple", "Apple", "b"}},
        {"eleventh drops the oldest",
         {"9", "8", "7", "6", "5", "4", "3", "2", "1", "0"},
         "10",
         {"10", "9", "8", "7", "6", "5", "4", "3", "2", "1"}},
        {"repeat in a full history drops nothing",
         {"9", "8", "7", "6", "5", "4", "3", "2", "1", "0"},
         "0",
         {"0", "9", "8", "7", "6", "5", "4", "3", "2", "1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList h = c.before;
        CFindDlg::AddToHistory(h, c.text);
        EXPECT_EQ(h, c.after);
    }
}

TEST_F(FindTest, TheDialogShowsTheHistoryAndStartsTheSearch) {
    AppSettings.FindHistory = {QStringLiteral("zeta"), QStringLiteral("beta")};
    AppSettings.FindDirection = 1;
    bool emptyDisabled = false;
    QStringList listed;
    // The dialog is modal, so its checks run from a zero-delay timer. That timer fires inside the
    // dialog's own event loop, which Command(ID_EDIT_FIND) starts below.
    QTimer::singleShot(0, [&] {
        auto* dlg = qobject_cast<CFindDlg*>(QApplication::activeModalWidget());
        ASSERT_TRUE(dlg);
        for (int i = 0; i < dlg->Combo()->count(); ++i)
            listed << dlg->Combo()->itemText(i);
        // The combo starts on the newest history entry, and a FindDirection of 1 checks the Down
        // button.
        EXPECT_EQ(dlg->Combo()->currentText(), QStringLiteral("zeta"));
        EXPECT_TRUE(dlg->DownButton()->isChecked());
        // Empty text disables Find Next, and Enter then leaves the dialog open rather than
        // searching for nothing.
        dlg->Combo()->setEditText(QString());
        emptyDisabled = !dlg->FindNextButton()->isEnabled();
        // Enter with nothing to find keeps the dialog open.
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(dlg->Combo()->lineEdit(), &enter);
        EXPECT_TRUE(dlg->isVisible());
        dlg->Combo()->setEditText(QStringLiteral("beta"));
        dlg->MatchCaseBox()->setChecked(true);
        // The click closes the dialog and stores both the pattern and the match-case choice; the
        // search runs after Command returns, so its result is awaited with SpinUntil.
        dlg->FindNextButton()->click();
    });
    CViewMain::SearchProgressDelay() = 0;
    app->Command(ID_EDIT_FIND);
    EXPECT_EQ(listed, (QStringList{QStringLiteral("zeta"), QStringLiteral("beta")}));
    EXPECT_TRUE(emptyDisabled);
    // The pattern moves to the head of the list, and the earlier "beta" is removed rather than
    // duplicated.
    EXPECT_EQ(AppSettings.FindHistory, (QStringList{QStringLiteral("beta"), QStringLiteral("zeta")}));
    EXPECT_EQ(AppSettings.FindMatchCase, 1);
    // The posted Find Next found it.
    EXPECT_TRUE(SpinUntil([this] { return v->HasSelection(); }));
    EXPECT_TRUE(SamePositions(v->Selection(), Find(u"beta")));
    EXPECT_TRUE(app->frame()->Action(ID_EDIT_FIND_NEXT)->isEnabled());
}

}  // namespace

namespace {

// The find bar above the page: Enter finds the next match, Shift+Enter the
// previous one, each search heads the history, Esc closes it.
TEST_F(FindTest, TheFindBarSearchesBothWaysFromTheKeyboard) {
    CViewMain::SearchProgressDelay() = 0;
    ASSERT_TRUE(app->Command(ID_EDIT_FIND_BAR));
    CFindBar* bar = app->frame()->FindBar();
    ASSERT_TRUE(bar->isVisible());
    bar->Field()->setText(QStringLiteral("alpha"));
    // Keys go straight to the bar's field, and Settle runs after each one so the search has
    // finished before anything is checked.
    auto press = [&](int key, Qt::KeyboardModifiers mods) {
        QKeyEvent e(QEvent::KeyPress, key, mods);
        QApplication::sendEvent(bar->Field(), &e);
        Settle();
    };
    press(Qt::Key_Return, Qt::NoModifier);
    EXPECT_EQ(app->doc()->pageIndex, 0);
    ASSERT_TRUE(v->HasSelection());
    const tvl::AnchorRange first = v->Selection();
    press(Qt::Key_Return, Qt::NoModifier);
    EXPECT_EQ(app->doc()->pageIndex, 2);
    // Shift+Enter searches backwards, back to the match the first Enter found.
    press(Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(app->doc()->pageIndex, 0);
    EXPECT_TRUE(SamePositions(v->Selection(), first));
    // Searches from the bar also put their pattern at the head of the shared history.
    EXPECT_EQ(AppSettings.FindHistory.value(0), QStringLiteral("alpha"));
    // The bar's direction is its own: the setting stays.
    EXPECT_EQ(AppSettings.FindDirection, 1);
    EXPECT_TRUE(app->shown.empty());
    press(Qt::Key_Escape, Qt::NoModifier);
    // Esc in the field hides the bar.
    EXPECT_FALSE(bar->isVisible());
}

}  // namespace
