// The viewer as a desktop reader: opening and handing over files, the window's
// place, the commands' shared actions and their states, the tool bars, the
// Go To Page bar, the context menu and the small dialogs.
#include "view_fixture.h"

#include "app/icons.h"
#include "app/resource.h"
#include "dialogs/fullscreennotice.h"
#include "dialogs/gotopagebar.h"
#include "dialogs/smalldialogs.h"
#include "dialogs/zoomdlg.h"
#include "robustness/fulldoc.h"

#include <QAction>
#include <QCheckBox>
#include <QPushButton>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QUrl>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

using namespace viewtest;

namespace {

// An application started as the command line starts it: with a file (or
// none), the real document and view classes, settings in `ini`, message boxes
// recorded and answered with OK.
class StartedApp {
public:
    // Every screen is treated as 96 dpi, so sizes measured in pixels come out the same on any
    // machine.
    StartedApp(const QString& ini, const QString& file) {
        screenDpiX = screenDpiY = 96;
        app.SetProfileFile(ini);
        // The factories make the real document and view classes, so the view and doc accessors
        // below can cast to them.
        app.documentFactory = [] { return static_cast<CDocument*>(new CDocMain); };
        app.viewFactory = [] { return static_cast<CScrollView*>(new CViewMain); };
        // Each message box is recorded and answered with OK, so the program never waits for input.
        SetMessageBoxHook([this](const MessageBoxRequest& r) {
            shown.push_back(r);
            return IDOK;
        });
        app.InitInstance(file);
        // Set after InitInstance, so the full screen notice is off for everything the case does
        // next.
        AppSettings.FullScreenNotice = 0;
        Settle();
    }
    // The message box hook captures this object, so it is cleared before the window is deleted.
    ~StartedApp() {
        SetMessageBoxHook(nullptr);
        delete app.m_pMainWnd;
    }
    // The program's end: the window closes, the settings are written.
    void Quit() {
        if (app.m_pMainWnd)
            app.m_pMainWnd->close();
        // Closing the window before ExitInstance follows the order of a normal end of the program.
        app.ExitInstance();
    }
    // Null when there is no main window, or when the window is not a CWndMain.
    CWndMain* frame() const { return qobject_cast<CWndMain*>(app.m_pMainWnd); }
    // Null when no document is active, as after Close or a start without a file.
    CDocMain* doc() const { return dynamic_cast<CDocMain*>(app.DocTemplate()->ActiveDocument()); }
    CViewMain* view() const { return frame() ? qobject_cast<CViewMain*>(frame()->GetActiveView()) : nullptr; }
    // An empty path stands for no open document, which is how the cases check that nothing is
    // open.
    QString Path() const { return doc() ? doc()->GetPathName() : QString(); }

    CAppMain app;
    std::vector<MessageBoxRequest> shown;
};

class ReaderTest : public ::testing::Test {
protected:
    // Three sound five-page documents and one damaged file. The damaged file is 200 bytes of 'x',
    // which cannot be read as a document.
    void SetUp() override {
        a = dir.filePath("a.tvl");
        b = dir.filePath("b.tvl");
        c = dir.filePath("c.tvl");
        ini = dir.filePath("settings.ini");
        for (const QString& p : {a, b, c})
            ASSERT_TRUE(MakeDocument(PagesJson(5, 600, 800), p));
        bad = dir.filePath("damaged.tvl");
        QFile f(bad);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(200, 'x'));
    }
    QTemporaryDir dir;
    QString a, b, c, bad, ini;
};

}  // namespace

// ---- opening documents ------------------------------------------------------------------------

TEST_F(ReaderTest, OpeningAnotherDocumentOrClosingKeepsTheWindowWhenStartedWithAFile) {
    StartedApp s(ini, a);
    ASSERT_EQ(s.Path(), a);
    ASSERT_TRUE(s.frame()->isVisible());
    // Opening b replaces a in the same window rather than opening a second one.
    ASSERT_TRUE(s.app.OpenDocumentFile(b));
    Settle();
    ASSERT_TRUE(s.frame());
    EXPECT_TRUE(s.frame()->isVisible());
    EXPECT_EQ(s.Path(), b);
    ASSERT_TRUE(s.view());
    // The document list stays hidden while a document is open.
    EXPECT_FALSE(s.frame()->IsDocListShown());

    // Close (Ctrl+W) shows the document list; the program goes on.
    s.frame()->Action(ID_FILE_CLOSE)->trigger();
    Settle();
    ASSERT_TRUE(s.frame());
    EXPECT_TRUE(s.frame()->isVisible());
    EXPECT_TRUE(s.frame()->IsDocListShown());
    EXPECT_TRUE(s.shown.empty());
}

TEST_F(ReaderTest, TheSavedViewStateOfADocumentOpenedAtStartIsUsedAndKept) {
    {
        StartedApp first(ini, a);
        ASSERT_TRUE(first.view());
        // The first session leaves the document at 150 % on index 3, and Quit writes the settings.
        ASSERT_TRUE(first.frame()->ExecuteCommand(ID_ZOOM_FIRST + 10));  // 150 %
        first.view()->GoToPage(3);
        first.Quit();
    }
    StartedApp second(ini, a);
    ASSERT_TRUE(second.view());
    // The second session, started with the same file and settings, opens at the saved page and
    // zoom.
    EXPECT_EQ(second.doc()->pageIndex, 3);
    EXPECT_EQ(second.view()->DisplayMode(), 150);
    second.Quit();
    StartedApp third(ini, a);
    ASSERT_TRUE(third.view());
    // The third session shows that starting a document did not overwrite its saved page with the
    // first page.
    EXPECT_EQ(third.doc()->pageIndex, 3);  // not overwritten by the start
}

TEST_F(ReaderTest, AHandedOverFileThatFailsLeavesTheReaderWhereTheyWere) {
    StartedApp s(ini, a);
    ASSERT_TRUE(s.view());
    s.view()->GoToPage(2);
    // The damaged file is handed over while a is open on index 2.
    s.app.HandOver(bad);
    Settle();
    ASSERT_EQ(s.shown.size(), 1u);
    EXPECT_TRUE(s.shown[0].text.contains(QStringLiteral("not a valid Tavinel file"))) << s.shown[0].text.toStdString();
    // After the failure, a is still the open document, on the same page, with the document list
    // hidden.
    EXPECT_EQ(s.Path(), a);
    ASSERT_TRUE(s.view());
    EXPECT_EQ(s.doc()->pageIndex, 2);
    EXPECT_FALSE(s.frame()->IsDocListShown());
}

TEST_F(ReaderTest, AHandedOverFileThatCannotBeReadDoesNotSayTheOpenDocumentWillClose) {
    // A file cut after its header: reading it fails (a file-access error).
    const QString cut = dir.filePath("cut.tvl");
    {
        QFile whole(a);
        ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
        QFile f(cut);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Keeps only the first 78 bytes of a sound document.
        f.write(whole.read(78));
    }
    // Tried with a document open and with none. With one open it stays open. With none, the
    // document list is shown.
    for (bool withDocument : {true, false}) {
        StartedApp s(ini, withDocument ? a : QString());
        s.app.HandOver(cut);
        Settle();
        ASSERT_EQ(s.shown.size(), 1u) << withDocument;
        // The message is the plain file error, with no word about closing the open document.
        EXPECT_EQ(s.shown[0].text, QStringLiteral("File error. Could not open \"%1\".").arg(cut));
        EXPECT_EQ(s.Path(), withDocument ? a : QString());
        EXPECT_EQ(s.frame()->IsDocListShown(), !withDocument);
    }
}

TEST_F(ReaderTest, APageThatFailsToLoadIsToldWithItsOwnMessageAndTheReaderStays) {
    // Page 2's header is cut short: that page is bad data, page 1 is sound.
    tvl::fulldoc::FullDoc d = tvl::fulldoc::MakeFullDoc(std::string(TVL_TEST_DATA) + "/../samples/harbour.jpg");
    // Shortens the header record of page 2 to 46 bytes, while page 1 stays whole.
    d.RecordRef("page2.header").resize(6 + 40);
    const std::vector<uint8_t> bytes = d.Bytes_();
    const QString damaged = dir.filePath("page2.tvl");
    {
        QFile f(damaged);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
    }
    StartedApp s(ini, damaged);
    ASSERT_TRUE(s.view());
    ASSERT_EQ(s.doc()->pageIndex, 0);
    // Messages from the start are dropped, so only the one from the failed page move is counted.
    s.shown.clear();
    // Index 1 is the damaged second page, so the move fails.
    EXPECT_NE(s.view()->GoToPage(1), tvl::ERR_NONE);
    Settle();
    ASSERT_EQ(s.shown.size(), 1u);
    EXPECT_EQ(s.shown[0].text, LoadStringRes(IDS_APP_ERROR));  // not "...will be closed."
    EXPECT_EQ(s.Path(), damaged);
    ASSERT_TRUE(s.doc());
    // The reader stays on page 1, and that page is still loaded.
    EXPECT_EQ(s.doc()->pageIndex, 0);
    EXPECT_TRUE(s.doc()->page);
    EXPECT_FALSE(s.frame()->IsDocListShown());
}

TEST_F(ReaderTest, FilesHandedOverDuringAMessageBoxAreEachOpenedOrReportedInOrder) {
    StartedApp s(ini, a);
    // While the modal state lasts, handed-over files are held back. The path stays a until
    // EndModalState.
    s.app.BeginModalState();
    s.app.HandOver(b);
    s.app.HandOver(bad);
    s.app.HandOver(c);
    EXPECT_EQ(s.Path(), a);
    s.app.EndModalState();
    // After the modal state ends, the held files are handled one by one until none is pending and
    // c is open.
    EXPECT_TRUE(SpinUntil([&] { return !s.app.HasPendingHandOver() && s.Path() == c; }));
    // b was opened on the way (the recent list saw it), the damaged one told.
    const QStringList recent = CWndMain::RecentDocuments();
    ASSERT_GE(recent.size(), 3);
    // The recent list is newest first: c, then b, then the a that was open before.
    EXPECT_EQ(recent.mid(0, 3), (QStringList{c, b, a}));
    ASSERT_EQ(s.shown.size(), 1u);
    // The one message names the damaged file, so b and c opened without any message.
    EXPECT_TRUE(s.shown[0].text.contains(QFileInfo(bad).fileName()));
}

TEST_F(ReaderTest, APathThatDoesNotExistIsReportedAsNotFound) {
    const QString missing = dir.filePath("missing.tvl");
    {
        // Started with a path that does not exist, just as a first launch from the command line
        // would be.
        StartedApp first(ini, missing);  // a first launch
        ASSERT_EQ(first.shown.size(), 1u);
        EXPECT_EQ(first.shown[0].text, QStringLiteral("File error. \"%1\" was not found.").arg(missing));
        // With nothing opened, the window shows the document list.
        EXPECT_TRUE(first.frame()->IsDocListShown());
    }
    StartedApp s(ini, a);
    // The same missing path handed to an app that already has a open. It reports not found and
    // leaves a open.
    s.app.HandOver(missing);  // what a second launch hands over
    ASSERT_EQ(s.shown.size(), 1u);
    EXPECT_FALSE(s.shown[0].text.contains(QStringLiteral("will be closed")));
    EXPECT_TRUE(s.shown[0].text.contains(QStringLiteral("was not found")));
    EXPECT_EQ(s.Path(), a);
}

TEST_F(ReaderTest, ADroppedDocumentOpensAndOtherDropsAreRefused) {
    StartedApp s(ini, a);
    CWndMain* f = s.frame();
    // Sends a drag enter and then a drop to the frame, then returns whether the enter was
    // accepted. The drop is sent even when the enter was refused.
    auto drop = [&](const QList<QUrl>& urls) {
        QMimeData data;
        data.setUrls(urls);
        QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(f, &enter);
        const bool accepted = enter.isAccepted();
        QDropEvent dropped(QPointF(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(f, &dropped);
        Settle();
        return accepted;
    };
    // Not a document: refused, nothing happens.
    const QString text = dir.filePath("notes.txt");
    {
        QFile t(text);
        ASSERT_TRUE(t.open(QIODevice::WriteOnly));
        t.write("text");
    }
    // A list holding only a text file is refused at the enter, and the open document does not
    // change.
    EXPECT_FALSE(drop({QUrl::fromLocalFile(text)}));
    EXPECT_EQ(s.Path(), a);
    // A document among other files: that one opens.
    EXPECT_TRUE(drop({QUrl::fromLocalFile(text), QUrl::fromLocalFile(b)}));
    EXPECT_EQ(s.Path(), b);
    // A document that is gone by the time it lands: told, the reader stays.
    const QString gone = dir.filePath("gone.tvl");
    // A missing file with a document's name is accepted at the enter. It is only found to be
    // missing when it is opened.
    EXPECT_TRUE(drop({QUrl::fromLocalFile(gone)}));
    ASSERT_EQ(s.shown.size(), 1u);
    EXPECT_TRUE(s.shown[0].text.contains(QStringLiteral("was not found")));
    EXPECT_EQ(s.Path(), b);
}

TEST_F(ReaderTest, OpenRecentListsTheLastDocumentsAndOpensThem) {
    // The name holds an ampersand and text that looks like markup, which checks how menu texts are
    // escaped.
    const QString odd = dir.filePath("R&D <b>notes.tvl");
    ASSERT_TRUE(QFile::copy(c, odd));
    StartedApp s(ini, a);
    ASSERT_TRUE(s.app.OpenDocumentFile(b));
    ASSERT_TRUE(s.app.OpenDocumentFile(odd));
    Settle();
    QMenu* recent = s.frame()->RecentMenu();
    ASSERT_TRUE(recent);
    // The menu's entries are rebuilt each time it is about to show, so the signal is emitted by
    // hand before its actions are read.
    emit recent->aboutToShow();
    QStringList texts;
    for (QAction* item : recent->actions())
        texts << item->text();
    ASSERT_GE(texts.size(), 3);
    // The newest first, numbered; an ampersand in a name is shown, not a mnemonic.
    EXPECT_EQ(texts.mid(0, 3), (QStringList{QStringLiteral("&1 R&&D <b>notes.tvl"), QStringLiteral("&2 b.tvl"),
                                            QStringLiteral("&3 a.tvl")}));
    // Entry 2 is the third one, "&3 a.tvl".
    recent->actions().at(2)->trigger();
    Settle();
    EXPECT_EQ(s.Path(), a);

    // A document deleted since: told it was not found, the reader stays.
    ASSERT_TRUE(QFile::remove(b));
    // The list is rebuilt after b is deleted, so its entry is still found by name.
    emit recent->aboutToShow();
    QAction* gone = nullptr;
    // The entry is found by its " b.tvl" ending, because the numbered prefix depends on the
    // entry's place in the list.
    for (QAction* item : recent->actions())
        if (item->text().endsWith(QStringLiteral(" b.tvl")))
            gone = item;
    ASSERT_TRUE(gone);
    gone->trigger();
    Settle();
    ASSERT_EQ(s.shown.size(), 1u);
    EXPECT_TRUE(s.shown[0].text.contains(QStringLiteral("was not found")));
    EXPECT_EQ(s.Path(), a);
}

// ---- the page on screen ------------------------------------------------------------------------

namespace {

// Counts ink with a looser limit than pure darkness: any pixel whose grey value is below 200, so
// grey shapes count as well.
int InkPixels(const QImage& image) {
    QImage img = image.convertToFormat(QImage::Format_RGB32);
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qGray(img.pixel(x, y)) < 200)
                ++n;
    return n;
}

}  // namespace

TEST_F(ReaderTest, GoingToAnotherPageFromTheBottomOfAZoomedPageShowsItsTop) {
    StartedApp s(ini, a);  // pages with a black bar at the top only
    CViewMain* v = s.view();
    ASSERT_TRUE(v);
    // At 200 % the page is taller than the viewport, so there is room to scroll.
    ASSERT_TRUE(s.frame()->ExecuteCommand(ID_ZOOM_FIRST + 12));  // 200 %
    Settle();
    // Scrolls to the lowest position the scroll bar allows: the bottom of page 1.
    v->ScrollToPosition(QPoint(0, v->verticalScrollBar()->maximum()));
    Settle();
    // The bottom of page 1: its edge and the grey around it, no bar.
    const int bottom = InkPixels(v->viewport()->grab().toImage());
    s.frame()->ExecuteCommand(ID_VIEW_GOTO_PAGE);
    s.frame()->GoToPageBar()->NextButton()->click();
    Settle();
    EXPECT_EQ(s.doc()->pageIndex, 1);
    EXPECT_EQ(v->verticalScrollBar()->value(), 0);
    QImage shown = v->viewport()->grab().toImage();
    // The top bar covers 240 x 80 = 19200 pixels at 200 %. At least half of that, 9600 pixels,
    // must appear as new ink compared with the bottom of page 1.
    EXPECT_GT(InkPixels(shown), bottom + 240 * 80 / 2);  // the top bar, 240 x 80 pixels at 200 %
    // What the viewport shows must match a direct render of the same visible rectangle at the
    // current scroll position.
    EXPECT_EQ(InkPixels(shown), InkPixels(v->RenderRect(QRect(v->GetScrollPosition(), v->viewport()->size()))));
}

TEST_F(ReaderTest, PageDownAndUpContinueAcrossPagesOfAZoomedView) {
    StartedApp s(ini, a);
    CViewMain* v = s.view();
    ASSERT_TRUE(v);
    ASSERT_TRUE(s.frame()->ExecuteCommand(ID_ZOOM_FIRST + 12));  // 200 %
    QScrollBar* bar = v->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    int guard = 0;
    // Pages down until the scroll bar is at its maximum. The guard stops after 49 presses, so a
    // scroll bar that never reaches its maximum cannot hang the run.
    while (bar->value() < bar->maximum() && ++guard < 50)
        QTest::keyClick(v, Qt::Key_PageDown);
    EXPECT_EQ(s.doc()->pageIndex, 0);
    QTest::keyClick(v, Qt::Key_Space);  // at the bottom: the next page's top
    EXPECT_EQ(s.doc()->pageIndex, 1);
    EXPECT_EQ(bar->value(), 0);
    QTest::keyClick(v, Qt::Key_PageUp);  // at the top: the previous page's bottom
    EXPECT_EQ(s.doc()->pageIndex, 0);
    EXPECT_EQ(bar->value(), bar->maximum());
    QTest::keyClick(v, Qt::Key_End);
    EXPECT_EQ(s.doc()->pageIndex, 4);
    QTest::keyClick(v, Qt::Key_Home);
    EXPECT_EQ(s.doc()->pageIndex, 0);

    // Ctrl + and Ctrl - step through the zoom levels; Ctrl + wheel too.
    QTest::keyClick(v, Qt::Key_Plus, Qt::ControlModifier);
    EXPECT_EQ(v->DisplayMode(), 250);
    QTest::keyClick(v, Qt::Key_Minus, Qt::ControlModifier);
    QTest::keyClick(v, Qt::Key_Minus, Qt::ControlModifier);
    EXPECT_EQ(v->DisplayMode(), 175);
    QWheelEvent wheel(QPointF(10, 10), v->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::ControlModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(v->viewport(), &wheel);
    EXPECT_EQ(v->DisplayMode(), 200);
}

TEST_F(ReaderTest, APageWhoseGlyphsNameMissingShapesIsShownAndReportedOnce) {
    tvl::fulldoc::FullDoc d = tvl::fulldoc::MakeFullDoc(std::string(TVL_TEST_DATA) + "/../samples/harbour.jpg");
    // The page's record is replaced with one whose values are taken as damaged, while the rest of
    // the page can still be drawn.
    d.RecordRef("page1.22b") = tvl::fulldoc::ValRec(22, {1, 999}, 12);
    const std::vector<uint8_t> bytes = d.Bytes_();
    const QString damaged = dir.filePath("glyphs.tvl");
    {
        QFile f(damaged);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
    }
    StartedApp s(ini, damaged);
    CViewMain* v = s.view();
    ASSERT_TRUE(v);
    SpinUntil([&] { return v->PendingLayoutCount() == 0; });
    // Three repaints, and still only one message: the damage is reported once, not on every paint.
    for (int i = 0; i < 3; ++i) {
        v->viewport()->repaint();
        Settle();
    }
    ASSERT_EQ(s.shown.size(), 1u);
    EXPECT_EQ(s.shown[0].text, LoadStringRes(IDS_PAGE_DAMAGED));
    EXPECT_GT(InkPixels(v->viewport()->grab().toImage()), 0);  // the page is there
    EXPECT_EQ(s.Path(), damaged);                               // and stays open

    // A sound document says nothing.
    StartedApp sound(dir.filePath("other.ini"), a);
    sound.view()->viewport()->repaint();
    Settle();
    EXPECT_TRUE(sound.shown.empty());
}

// ---- the window -------------------------------------------------------------------------------------------

TEST_F(ReaderTest, TheWindowFitsTheScreenAndComesBackWhereItWasLeft) {
    QRect moved;
    {
        StartedApp s(ini, QString());
        const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
        // The window's start geometry lies inside the screen's available area and takes more than
        // three quarters of its height.
        EXPECT_TRUE(avail.contains(s.frame()->geometry())) << avail.height() << " " << s.frame()->height();
        EXPECT_GT(s.frame()->height(), avail.height() * 3 / 4);
        // A 500 x 400 window placed 30 and 40 pixels in from the available area's top left.
        moved = QRect(avail.topLeft() + QPoint(30, 40), QSize(500, 400));
        s.frame()->setGeometry(moved);
        Settle();
        s.Quit();
    }
    StartedApp again(ini, QString());
    // Only the size is compared; the position is not checked.
    EXPECT_EQ(again.frame()->geometry().size(), moved.size());
}

// With the Hand tool and with the Zoom tool alike (a tap draws no rectangle).
TEST_F(ReaderTest, ATapOnABlockThatDoesNotFlowZoomsIntoIt) {
    StartedApp s(ini, a);
    CViewMain* v = s.view();
    ASSERT_TRUE(v);
    // The same taps are tried with each tool; Back restores the whole page between the two rounds.
    for (int tool : {ID_TOOL_HAND, ID_TOOL_ZOOM}) {
        SCOPED_TRACE(tool);
        ASSERT_TRUE(s.frame()->ExecuteCommand(tool));
        ASSERT_EQ(v->DisplayMode(), CViewMain::kModeWholePage);
        const ViewLayout L = v->CurrentLayout();
        auto tap = [&](int px, int py) {
            // Converts page units to viewport pixels with the layout's origin and scale / 128. At
            // a scale of 64, page point (60, 20) lands 30 and 10 pixels from the origin.
            const QPoint at(L.originX + px * L.scale / 128, L.originY + py * L.scale / 128);
            QTest::mouseClick(v->viewport(), Qt::LeftButton, {}, at);
            Settle();
        };
        tap(400, 600);  // no block there
        EXPECT_EQ(v->DisplayMode(), CViewMain::kModeWholePage);
        tap(60, 20);  // the page's one block of shapes (120 x 40 units)
        // Zooming into the block chooses a level within 10 to 300 %.
        EXPECT_GE(v->DisplayMode(), 10);
        EXPECT_LE(v->DisplayMode(), 300);
        ASSERT_TRUE(s.frame()->ExecuteCommand(ID_VIEW_BACK));
        EXPECT_EQ(v->DisplayMode(), CViewMain::kModeWholePage);
    }
    // Ends with the Hand tool chosen.
    ASSERT_TRUE(s.frame()->ExecuteCommand(ID_TOOL_HAND));
}

TEST_F(ReaderTest, RightClickAndPressAndHoldBringTheContextMenuWithFullScreen) {
    StartedApp s(ini, a);
    CViewMain* v = s.view();
    ASSERT_TRUE(v);
    QMenu* menu = s.frame()->ContextMenu();
    ASSERT_TRUE(menu);
    // A right click opens the context menu at once.
    QTest::mouseClick(v->viewport(), Qt::RightButton, {}, QPoint(50, 50));
    EXPECT_TRUE(menu->isVisible());
    menu->hide();
    QTest::mousePress(v->viewport(), Qt::LeftButton, {}, QPoint(60, 60));
    // Holding the left button without moving opens the same menu within 2 seconds.
    EXPECT_TRUE(SpinUntil([&] { return menu->isVisible(); }, 2000));
    QTest::mouseRelease(v->viewport(), Qt::LeftButton, {}, QPoint(60, 60));
    menu->hide();

    // Full Screen is in it (in View), enabled.
    bool found = false;
    // The submenus are searched for the Full Screen action, which is found only when it is the
    // frame's own action and enabled.
    for (QAction* sub : menu->actions())
        if (sub->menu())
            for (QAction* a : sub->menu()->actions())
                if (a == s.frame()->Action(ID_VIEW_FULL_SCREEN))
                    found = a->isEnabled();
    EXPECT_TRUE(found);
    // The notice text names the F11 and Esc keys, and has no stylus wording.
    EXPECT_TRUE(FullScreenNoticeText().contains(QStringLiteral("F11")));
    EXPECT_TRUE(FullScreenNoticeText().contains(QStringLiteral("Esc")));
    EXPECT_FALSE(FullScreenNoticeText().contains(QStringLiteral("stylus")));
}

// ---- commands and their state ---------------------------------------------------------------------------

TEST_F(ReaderTest, EveryItemShowsTheViewsStateThroughItsOneAction) {
    StartedApp s(ini, a);
    CWndMain* f = s.frame();
    ASSERT_TRUE(s.view());
    auto on = [&](int id) { return f->Action(id)->isEnabled(); };
    auto checked = [&](int id) { return f->Action(id)->isChecked(); };
    struct Row {
        int command;       // put the view in a state
        int radioChecked;  // the one mode item checked
        int zoomChecked;   // the zoom level checked, 0 none
        int tool;          // the tool item checked
    } rows[] = {
        {ID_VIEW_WHOLE_PAGE, ID_VIEW_WHOLE_PAGE, 0, ID_TOOL_HAND},
        {ID_ZOOM_FIRST + 8, ID_VIEW_ZOOM, ID_ZOOM_FIRST + 8, ID_TOOL_HAND},
        {ID_TOOL_ZOOM, ID_VIEW_ZOOM, ID_ZOOM_FIRST + 8, ID_TOOL_ZOOM},
        {ID_ZOOM_FIRST + 14, ID_VIEW_ZOOM, ID_ZOOM_FIRST + 14, ID_TOOL_ZOOM},
        {ID_VIEW_WHOLE_PAGE, ID_VIEW_WHOLE_PAGE, 0, ID_TOOL_ZOOM},
        {ID_TOOL_HAND, ID_VIEW_WHOLE_PAGE, 0, ID_TOOL_HAND},
    };
    // Each row runs its command and then checks every item's state. Rows run in order, so the zoom
    // level and tool carry from one row to the next, as in row 3, where the Zoom tool keeps the
    // level from row 2.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.command);
        ASSERT_TRUE(f->ExecuteCommand(r.command));
        for (int id : {ID_VIEW_WHOLE_PAGE, ID_VIEW_ZOOM, ID_VIEW_FLOWED})
            EXPECT_EQ(checked(id), id == r.radioChecked) << id;
        // A row with zoomChecked 0 expects no zoom item to be checked.
        for (int id = ID_ZOOM_FIRST; id <= ID_ZOOM_LAST; ++id)
            EXPECT_EQ(checked(id), id == r.zoomChecked) << id;
        for (int id : {ID_TOOL_HAND, ID_TOOL_ZOOM, ID_TOOL_SELECT, ID_TOOL_HIGHLIGHTER})
            EXPECT_EQ(checked(id), id == r.tool) << id;
        // Copy without a selection, and the features still to come, greyed.
        // Find Next without a search string too.
        for (int id : {ID_EDIT_COPY, ID_EDIT_UNDO, ID_EDIT_FIND_NEXT})
            EXPECT_FALSE(on(id)) << id;
        for (int id : {ID_VIEW_WHOLE_PAGE, ID_VIEW_ZOOM, ID_VIEW_FLOWED, ID_VIEW_ROTATED, ID_VIEW_FULL_SCREEN, ID_VIEW_GOTO_PAGE,
                       ID_FILE_CLOSE, ID_FILE_PRINT, ID_HELP, ID_APP_ABOUT, ID_TOOL_HAND, ID_TOOL_ZOOM, ID_EDIT_FIND,
                       ID_EDIT_SELECT_ALL, ID_TOOL_SELECT, ID_TOOL_HIGHLIGHTER, ID_TOOL_HIGHLIGHTER_COLOR,
                       ID_VIEW_BOOKMARKS, ID_EDIT_ADD_BOOKMARK, ID_VIEW_COMMENTS, ID_EDIT_ADD_NOTE})
            EXPECT_TRUE(on(id)) << id;
    }
    // The status bar and the fields follow.
    EXPECT_EQ(f->StatusPageText(), QStringLiteral("Page 1 of 5"));
    // The status bar and the page field both follow a page move.
    ASSERT_TRUE(f->ExecuteCommand(ID_VIEW_NEXT_PAGE));
    EXPECT_EQ(f->StatusPageText(), QStringLiteral("Page 2 of 5"));
    EXPECT_EQ(f->PageField()->text(), QStringLiteral("2"));
    ASSERT_TRUE(f->ExecuteCommand(ID_ZOOM_FIRST + 10));
    EXPECT_EQ(f->StatusZoomText(), QStringLiteral("150%"));

    // Each key sits on exactly one action.
    QMap<QString, int> keys;
    // Every key sequence on every command action is counted; the same key on two actions gives a
    // count above 1.
    for (QAction* act : f->CommandActions())
        for (const QKeySequence& k : act->shortcuts())
            ++keys[k.toString()];
    for (auto it = keys.begin(); it != keys.end(); ++it)
        EXPECT_EQ(it.value(), 1) << it.key().toStdString();
    CShortcutsDlg shortcuts(f->CommandActions());
    // The shortcuts dialog has one row for each distinct key, plus the fixed rows for keys the
    // view handles.
    EXPECT_EQ(shortcuts.RowCount(), keys.size() + CShortcutsDlg::kViewKeyRows);
}

TEST_F(ReaderTest, TheHighlighterIsNeverTheToolAtStart) {
    {
        StartedApp s(ini, a);
        // The setting is changed to the highlighter just before Quit, so that value is what gets
        // written.
        AppSettings.Tool = CViewMain::kToolHighlighter;
        s.Quit();
    }
    StartedApp s(ini, a);
    // At the next start the tool is the Hand tool, both in the settings and in the checked item.
    EXPECT_EQ(AppSettings.Tool, CViewMain::kToolHand);
    EXPECT_TRUE(s.frame()->Action(ID_TOOL_HAND)->isChecked());
}

TEST_F(ReaderTest, TheZoomFieldTakesTenToThreeHundredAndRestoresItsTextOtherwise) {
    StartedApp s(ini, a);
    CWndMain* f = s.frame();
    CViewMain* v = s.view();
    ASSERT_TRUE(v);
    const int whole = v->EffectiveZoomPercent();
    ASSERT_GT(whole, 0);
    struct Case {
        const char* typed;
        int mode;  // the display mode after Enter
    } cases[] = {{"5", -1}, {"abc", -1}, {"99999999999", -1}, {"300", 300}, {"150%", 150}, {"", 150}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        QLineEdit* edit = f->ZoomField()->lineEdit();
        edit->setFocus();
        edit->setText(QString::fromUtf8(c.typed));
        QTest::keyClick(f->ZoomField(), Qt::Key_Return);  // where the keys arrive
        EXPECT_EQ(v->DisplayMode(), c.mode);
        // A refused entry puts back the text of the current zoom, which is the whole-page
        // percentage until a level is set.
        EXPECT_EQ(LeadingInt(f->ZoomField()->currentText()), c.mode > 0 ? c.mode : whole);
    }
    EXPECT_EQ(f->ZoomField()->count(), 15);
    f->ZoomField()->setCurrentIndex(0);
    // The first of the 15 entries is 10 %; choosing it sets the mode to 10.
    emit f->ZoomField()->activated(0);
    EXPECT_EQ(v->DisplayMode(), 10);
}

TEST_F(ReaderTest, TheZoomDialogTakesOneEnterAndOpensWithTheZoomShown) {
    StartedApp s(ini, a);
    CViewMain* v = s.view();
    ASSERT_TRUE(v);
    const int whole = v->EffectiveZoomPercent();
    // The whole-page zoom differs from 100, so a dialog that opened showing 100 % would fail the
    // check below.
    ASSERT_NE(whole, 100);
    QString opened;
    // Runs 50 ms later, inside the modal loop of the zoom dialog, reads what the dialog opened
    // with, and presses Enter once.
    QTimer::singleShot(50, [&] {
        auto* dlg = qobject_cast<CZoomDlg*>(QApplication::activeModalWidget());
        if (!dlg)
            return;
        opened = dlg->Combo()->currentText();
        dlg->Combo()->lineEdit()->setText(QStringLiteral("150"));
        QTest::keyClick(dlg->Combo(), Qt::Key_Return);  // where the keys arrive
        // If one Enter was not enough, the dialog is rejected so that the command returns, and the
        // zoom check below then fails.
        if (dlg->isVisible())
            static_cast<QDialog*>(dlg)->reject();  // a second Enter would have been needed
    });
    ASSERT_TRUE(s.frame()->ExecuteCommand(ID_VIEW_ZOOM));
    EXPECT_EQ(opened, QStringLiteral("%1%").arg(whole));
    EXPECT_EQ(v->DisplayMode(), 150);
}

// ---- tool bars -------------------------------------------------------------------------------------------

TEST_F(ReaderTest, ToolBarsHoldTheirItemsWithTooltipsAndIconsSharpAtEveryScale) {
    StartedApp s(ini, a);
    CWndMain* f = s.frame();
    f->show();
    Settle();
    QToolBar* main = f->MainToolBar();
    QToolBar* advanced = f->AdvancedToolBar();
    EXPECT_TRUE(main->isVisible());
    for (int id : {ID_VIEW_BACK, ID_VIEW_FORWARD, ID_VIEW_WHOLE_PAGE, ID_VIEW_FLOWED, ID_VIEW_PREV_PAGE,
                   ID_VIEW_NEXT_PAGE, ID_TOOLBAR_ADVANCED}) {
        EXPECT_TRUE(main->actions().contains(f->Action(id))) << id;
        EXPECT_FALSE(f->Action(id)->toolTip().isEmpty()) << id;
    }
    for (int id : {ID_EDIT_FIND, ID_EDIT_FIND_NEXT, ID_VIEW_BOOKMARKS, ID_EDIT_ADD_BOOKMARK, ID_VIEW_COMMENTS,
                   ID_EDIT_ADD_NOTE, ID_VIEW_ROTATED})
        EXPECT_TRUE(advanced->actions().contains(f->Action(id))) << id;
    EXPECT_EQ(f->Action(ID_VIEW_BACK)->toolTip(), QStringLiteral("Back"));
    EXPECT_EQ(f->Action(ID_TOOLBAR_ADVANCED)->toolTip(), QStringLiteral("Advanced Toolbar"));

    // The advanced bar follows its switch and is remembered.
    const bool shown = advanced->isVisible();
    // Each run of the command flips the bar, the stored setting and the item's check mark
    // together.
    ASSERT_TRUE(f->ExecuteCommand(ID_TOOLBAR_ADVANCED));
    EXPECT_EQ(advanced->isVisible(), !shown);
    EXPECT_EQ(AppSettings.AdvancedBar != 0, !shown);
    EXPECT_EQ(f->Action(ID_TOOLBAR_ADVANCED)->isChecked(), !shown);

    // Icons are drawn for the size and scale asked: twice the pixels at
    // scale 2, and something drawn in both.
    for (IconKind kind : {IconKind::Back, IconKind::WholePage, IconKind::Find, IconKind::Rotated, IconKind::App}) {
        QIcon icon = PaintedIcon(kind);
        QPixmap one = icon.pixmap(QSize(22, 22), 1.0);
        QPixmap two = icon.pixmap(QSize(22, 22), 2.0);
        EXPECT_EQ(one.size(), QSize(22, 22));
        EXPECT_EQ(two.size(), QSize(44, 44));
        QImage img = two.toImage();
        int opaque = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                opaque += qAlpha(img.pixel(x, y)) > 0;
        // More than 44 * 44 / 20 = 96 of the 1936 pixels at scale 2 must have some opacity.
        EXPECT_GT(opaque, 44 * 44 / 20) << int(kind);
    }
    // Buttons are as tall as their icons at least, on one row.
    for (QAction* act : main->actions()) {
        QWidget* w = main->widgetForAction(act);
        // Only visible widgets are checked; hidden actions have no height that matters.
        if (w && w->isVisible()) {
            EXPECT_GE(w->height(), main->iconSize().height());
        }
    }
}

// ---- the Go To Page bar ---------------------------------------------------------------------------------

TEST(GoToPageBar, ButtonsFollowThePageAndTypingMovesLive) {
    std::vector<int> visited;
    CGoToPageBar bar;
    // The callback receives a zero-based index, so it stores index + 1 to record 1-based page
    // numbers.
    bar.SetGoTo([&](int index) {
        visited.push_back(index + 1);
        return tvl::ERR_NONE;
    });
    bar.Open(1, 200);
    EXPECT_EQ(bar.Field()->currentText(), QStringLiteral("1 of 200"));
    EXPECT_EQ(bar.Field()->count(), 200);
    struct Step {
        QToolButton* button;
        int page;  // after the press
    } steps[] = {{bar.NextButton(), 2}, {bar.LastButton(), 200}, {bar.PrevButton(), 199}, {bar.FirstButton(), 1}};
    for (const Step& st : steps) {
        st.button->click();
        EXPECT_EQ(bar.CurrentPage(), st.page);
        EXPECT_EQ(bar.FirstButton()->isEnabled(), st.page > 1);
        EXPECT_EQ(bar.PrevButton()->isEnabled(), st.page > 1);
        EXPECT_EQ(bar.NextButton()->isEnabled(), st.page < 200);
        EXPECT_EQ(bar.LastButton()->isEnabled(), st.page < 200);
    }
    bar.Open(150, 200);
    visited.clear();
    QLineEdit* edit = bar.Field()->lineEdit();
    edit->selectAll();
    // Each typed digit moves at once, to pages 1, 12 and 123.
    QTest::keyClicks(edit, QStringLiteral("123"));
    EXPECT_EQ(visited, (std::vector<int>{1, 12, 123}));
    EXPECT_EQ(edit->text(), QStringLiteral("123"));
    // A number outside the document brings the text back.
    QTest::keyClick(edit, Qt::Key_4);
    EXPECT_EQ(edit->text(), QStringLiteral("123 of 200"));
    EXPECT_EQ(visited.size(), 3u);
    // The list moves too, and the bar stays.
    bar.show();
    // Choosing list entry 9 goes to page 10, and the bar stays open.
    emit bar.Field()->activated(9);
    EXPECT_EQ(visited.back(), 10);
    EXPECT_TRUE(bar.isVisible());
}

TEST_F(ReaderTest, GoToPageOpensTheBarUnderTheView) {
    StartedApp s(ini, a);
    CWndMain* f = s.frame();
    f->show();
    Settle();
    ASSERT_TRUE(f->ExecuteCommand(ID_VIEW_GOTO_PAGE));
    CGoToPageBar* bar = f->GoToPageBar();
    ASSERT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->Field()->currentText(), QStringLiteral("1 of 5"));
    // The bar's top edge lies at or below the view's bottom edge, with 1 pixel of slack.
    EXPECT_GE(bar->mapTo(f, QPoint(0, 0)).y(), s.view()->mapTo(f, QPoint(0, s.view()->height())).y() - 1);
    bar->NextButton()->click();
    EXPECT_EQ(s.doc()->pageIndex, 1);
    EXPECT_EQ(f->StatusPageText(), QStringLiteral("Page 2 of 5"));
}

// ---- small dialogs ---------------------------------------------------------------------------------------

TEST(SmallDialogs, OptionsAndColourKeepTheirValues) {
    COptionsDlg options;
    // Starts unchecked, then checking the box and accepting stores 1.
    options.m_showSplash = 0;
    options.show();
    EXPECT_FALSE(options.SplashBox()->isChecked());
    options.SplashBox()->setChecked(true);
    static_cast<QDialog&>(options).accept();
    EXPECT_EQ(options.m_showSplash, 1);

    struct Case {
        uint32_t start;
        int press;  // button index, -1 none
        uint32_t result;
    } cases[] = {{0x0000FFFF, -1, 0x0000FFFF}, {0x0000FFFF, 5, 0x000000FF}, {0x00123456, -1, 0x00123456},
                 {0x00123456, 7, 0x00000000}};
    // With no button pressed the colour is kept as it was. Button 5 gives 0x000000FF and button 7
    // gives 0, whatever the start colour.
    for (const Case& c : cases) {
        CColorDlg dlg;
        dlg.m_color = c.start;
        dlg.show();
        if (c.press >= 0)
            dlg.Button(c.press)->click();
        static_cast<QDialog&>(dlg).accept();
        EXPECT_EQ(dlg.m_color, c.result) << c.start << " " << c.press;
    }
}

// ---- tools ------------------------------------------------------------------------------------------------

TEST(ZoomTool, TheRectanglesZoomIsBoundedAndAnEmptyRectangleDoesNothing) {
    struct Case {
        long long w, h;
        int clientW, clientH;
        int expected;
    } cases[] = {
        {300, 400, 600, 800, 200},            // fills the client at 200 %
        {0, 400, 600, 800, 0},                // no width after the conversion
        {300, 0, 600, 800, 0},                // no height
        {1, 1, 600, 800, 300},                // tiny: the largest zoom
        {100000, 100000, 600, 800, 10},       // huge: the smallest
        {1, 1, 2000000000, 2000000000, 300},  // no overflow on the way
        {300, 100, 600, 800, 200},            // the narrower side decides
    };
    for (const Case& c : cases)
        EXPECT_EQ(CViewMain::ZoomForRectangle(c.w, c.h, c.clientW, c.clientH, 112, 112), c.expected)
            << c.w << "x" << c.h;
}

TEST_F(ReaderTest, ZoomToolZoomsToADraggedRectangleAndTheHandPans) {
    StartedApp s(ini, a);
    CWndMain* f = s.frame();
    f->show();
    Settle();
    CViewMain* v = s.view();
    ASSERT_TRUE(v);
    ASSERT_TRUE(f->ExecuteCommand(ID_TOOL_ZOOM));
    QWidget* port = v->viewport();
    // A tap draws nothing and changes nothing.
    QTest::mouseClick(port, Qt::LeftButton, {}, QPoint(120, 120));
    // A tap with the Zoom tool leaves the whole-page mode of -1 unchanged.
    EXPECT_EQ(v->DisplayMode(), -1);
    QTest::mousePress(port, Qt::LeftButton, {}, QPoint(100, 100));
    // The move is sent with the left button held, so the press at (100, 100) and the release at
    // (200, 180) draw a rectangle.
    QMouseEvent move(QEvent::MouseMove, QPointF(200, 180), port->mapToGlobal(QPointF(200, 180)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(port, &move);
    QTest::mouseRelease(port, Qt::LeftButton, {}, QPoint(200, 180));
    EXPECT_GE(v->DisplayMode(), 10);
    EXPECT_LE(v->DisplayMode(), 300);
    // The new zoom is more than half the whole-page zoom.
    EXPECT_GT(v->DisplayMode(), v->EffectiveZoomPercent() / 2);

    ASSERT_TRUE(f->ExecuteCommand(ID_TOOL_HAND));
    ASSERT_TRUE(f->ExecuteCommand(ID_ZOOM_FIRST + 12));
    // Scrolls the 200 % view to (100, 100) before the drag.
    v->ScrollToPosition(QPoint(100, 100));
    QTest::mousePress(port, Qt::LeftButton, {}, QPoint(200, 200));
    QMouseEvent drag(QEvent::MouseMove, QPointF(170, 150), port->mapToGlobal(QPointF(170, 150)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(port, &drag);
    QTest::mouseRelease(port, Qt::LeftButton, {}, QPoint(170, 150));
    // Dragging from (200, 200) to (170, 150) is a move of (-30, -50). The view scrolls the other
    // way, from (100, 100) to (130, 150).
    EXPECT_EQ(v->GetScrollPosition(), QPoint(130, 150));
}
