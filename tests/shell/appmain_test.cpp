// Settings, error messages, scaling, the document list and the hand-over of
// a file between instances.
#include "app/appmain.h"
#include "app/doclist.h"
#include "app/settings.h"
#include "app/singleinstance.h"
#include "app/wndmain.h"
#include "boxes.h"
#include "spin.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QLocalSocket>
#include <QSettings>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

namespace {

// Creates or truncates the file and writes the bytes; QFile closes and flushes when it goes out of
// scope. A failed ASSERT here returns only from this helper, so the calling test goes on.
void Touch(const QString& path, const QByteArray& bytes = "x") {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

using viewtest::SpinUntil;

// Starts `app` with its settings in a file of `dir`; false when it cannot start.
bool StartWithSettingsIn(CAppMain& app, const QTemporaryDir& dir) {
    // The profile is set before InitInstance so the settings come from the temporary folder and
    // not the user's; the empty path starts the application with no document.
    app.SetProfileFile(dir.filePath("e.ini"));
    return app.InitInstance(QString());
}

}  // namespace

// ---- settings ------------------------------------------------------------------

TEST(Settings, FirstStartHasEveryDefault) {
    QTemporaryDir dir;
    CWinApp app(QStringLiteral("Tavinel"));
    // The file does not exist in the new temporary folder, so every key is absent. Tool is preset
    // to 3 so that a 0 after Load shows a missing key is reset to its default, not left alone.
    app.SetProfileFile(dir.filePath("empty.ini"));
    AppSettingsRecord s;
    s.Tool = 3;  // overwritten by the load
    s.Load(app);
    EXPECT_EQ(s.FullScreenNotice, 1);
    EXPECT_EQ(s.ShowSplash, 1);
    EXPECT_EQ(s.ShowWelcome, 1);
    EXPECT_EQ(s.Folder, QStringLiteral("All Folders"));
    EXPECT_EQ(s.AdvancedBar, 1);
    EXPECT_TRUE(s.FindHistory.isEmpty());
    EXPECT_EQ(s.FindMatchCase, 0);
    EXPECT_EQ(s.FindWholeWords, 0);
    EXPECT_EQ(s.FindDirection, 1);
    EXPECT_EQ(s.HighlighterColor, 0x0000FFFFu);
    EXPECT_EQ(s.Tool, 0);
    EXPECT_EQ(s.PrintPort, 0);
    EXPECT_EQ(s.PrintColorGray, 0);
    EXPECT_EQ(s.PrintImages, 1);
    EXPECT_EQ(s.PrintReverse, 0);
    EXPECT_EQ(s.PrintLeftMargin, 500);
    EXPECT_EQ(s.PrintTopMargin, 500);
    EXPECT_EQ(s.PrintRightMargin, 500);
    EXPECT_EQ(s.PrintBottomMargin, 500);
}

TEST(Settings, HostileFileIsClampedIntoRange) {
    QTemporaryDir dir;
    QString path = dir.filePath("hostile.ini");
    {
        // QSettings writes to disk when it is destroyed, so the writer lives in its own block and
        // is gone before Load reads the same file.
        QSettings w(path, QSettings::IniFormat);
        w.beginGroup(QStringLiteral("Settings"));
        w.setValue("FullScreenNotice", -7);
        w.setValue("ShowSplash", 99);
        // A value that does not parse as a number falls back to the default, not to 0.
        w.setValue("AdvancedBar", "not a number");
        w.setValue("FindDirection", 5);
        // The string parses as hexadecimal, and the expected value shows its top byte cleared:
        // 0xFF00FF00 loads as 0x0000FF00.
        w.setValue("HighlighterColor", "0xFF00FF00");
        w.setValue("Tool", 17);
        w.setValue("PrintPort", -3);
        w.setValue("PrintColorGray", 1000000);
        w.setValue("PrintLeftMargin", 2147483647);
        w.setValue("PrintTopMargin", -99999999);
        // Too wide for 32 bits, so the test only requires the result to land inside the margin
        // limits.
        w.setValue("PrintRightMargin", "99999999999999");  // wider than 32 bits
        w.setValue("PrintBottomMargin", -250);             // negative margins are allowed
        // An empty folder name is replaced by the default.
        w.setValue("Folder", "");
        // Twelve entries of 5000 characters each: the load keeps at most kFindHistoryMax entries
        // and cuts each one to at most 1024 characters.
        for (int i = 1; i <= 12; ++i)
            w.setValue(QStringLiteral("FindString%1").arg(i), QString(5000, QChar('a' + i)));
    }
    CWinApp app(QStringLiteral("Tavinel"));
    app.SetProfileFile(path);
    AppSettingsRecord s;
    s.Load(app);
    // Out-of-range flags come back as 1 (-7 and 99 both load as 1, and FindDirection 5 as 1),
    // while Tool 17 loads as 3 and PrintColorGray 1000000 as 2, so those fields are held to their
    // largest allowed value and the negative PrintPort to 0.
    EXPECT_EQ(s.FullScreenNotice, 1);
    EXPECT_EQ(s.ShowSplash, 1);
    EXPECT_EQ(s.AdvancedBar, 1);  // unreadable: the default
    EXPECT_EQ(s.FindDirection, 1);
    EXPECT_EQ(s.HighlighterColor, 0x0000FF00u);
    EXPECT_EQ(s.Tool, 3);
    EXPECT_EQ(s.PrintPort, 0);
    EXPECT_EQ(s.PrintColorGray, 2);
    EXPECT_EQ(s.PrintLeftMargin, kMarginLimit);
    EXPECT_EQ(s.PrintTopMargin, -kMarginLimit);
    EXPECT_GE(s.PrintRightMargin, -kMarginLimit);
    EXPECT_LE(s.PrintRightMargin, kMarginLimit);
    EXPECT_EQ(s.PrintBottomMargin, -250);
    EXPECT_EQ(s.Folder, QStringLiteral("All Folders"));
    EXPECT_EQ(s.FindHistory.size(), kFindHistoryMax);
    for (const QString& f : s.FindHistory)
        EXPECT_LE(f.size(), 1024);
}

TEST(Settings, FindHistoryStopsAtTheFirstGapAndSurvivesARoundTrip) {
    QTemporaryDir dir;
    QString path = dir.filePath("s.ini");
    {
        QSettings w(path, QSettings::IniFormat);
        // Entry 2 is missing, so reading stops after the first and "third" is never loaded.
        w.setValue("Settings/FindString1", "first");
        w.setValue("Settings/FindString3", "third");
    }
    CWinApp app(QStringLiteral("Tavinel"));
    app.SetProfileFile(path);
    AppSettingsRecord s;
    s.Load(app);
    EXPECT_EQ(s.FindHistory, QStringList{QStringLiteral("first")});

    s.FindHistory = {QStringLiteral("b"), QStringLiteral("a")};
    s.Tool = 2;
    s.Folder = QStringLiteral("/some/where");
    s.HighlighterColor = 0x00FF00FF;
    s.Save(app);
    // Flushes the saved values to the file before a second application object reads it.
    app.Profile().sync();
    CWinApp again(QStringLiteral("Tavinel"));
    again.SetProfileFile(path);
    AppSettingsRecord r;
    r.Load(again);
    EXPECT_EQ(r.FindHistory, s.FindHistory);
    EXPECT_EQ(r.Tool, 2);
    EXPECT_EQ(r.Folder, s.Folder);
    EXPECT_EQ(r.HighlighterColor, 0x00FF00FFu);
}

TEST(Settings, ViewStoreIsLoadedAtStartAndWrittenAtExit) {
    QTemporaryDir dir;
    QString path = dir.filePath("v.ini");
    {
        CAppMain app;
        app.SetProfileFile(path);
        ASSERT_TRUE(app.InitInstance(QString()));
        tvl::ViewState st{};
        st.page = 4;
        st.displayMode = 150;
        // Stored under the document name together with 1234, which acts as the file size; a return
        // of 0 means stored. ExitInstance then writes the whole store to the profile.
        ASSERT_EQ(app.StoreViewState(QStringLiteral("Guide.tvl"), 1234, st), 0);
        app.ExitInstance();
        // InitInstance creates the main window and the test owns it, so the test deletes it.
        delete app.m_pMainWnd;
    }
    {
        QSettings r(path, QSettings::IniFormat);
        EXPECT_FALSE(r.value("Settings/DocViewList").toByteArray().isEmpty());
    }
    CAppMain app;
    app.SetProfileFile(path);
    ASSERT_TRUE(app.InitInstance(QString()));
    tvl::ViewState out{};
    app.LookupViewState(QStringLiteral("Guide.tvl"), 1234, &out);
    EXPECT_EQ(out.page, 4);
    EXPECT_EQ(out.displayMode, 150);
    // out still holds page 4 from the lookup above, so reading 0 shows that a miss overwrites the
    // result instead of leaving it as it was.
    app.LookupViewState(QStringLiteral("Guide.tvl"), 1235, &out);  // other size: another document
    EXPECT_EQ(out.page, 0);
    delete app.m_pMainWnd;
}

// ---- error messages ----------------------------------------------------------------

TEST(ErrorMessages, EveryGroupShowsItsText) {
    const QString n = QStringLiteral("/docs/Report.tvl");
    struct Case {
        int code;
        bool named;
        unsigned id;
        const char* text;
    } cases[] = {
        {-2000, true, 1103, "File error. \"/docs/Report.tvl\" has been secured by the publisher and cannot be viewed."},
        {-999, true, 1400, "Printer error. Please try again."},
        {-903, true, 1400, "Printer error. Please try again."},
        {-900, true, 1400, "Printer error. Please try again."},
        {-902, true, 1402, "Printer error. The device is not supported."},
        {-901, true, 1401, "Printer error. Could not establish a connection to the printer. Please check your connection or wireless link and try again."},
        {-899, true, 1200, "Communication error. Please try again. If unsuccessful, it may be necessary to reset your device."},
        {-802, true, 1200, "Communication error. Please try again. If unsuccessful, it may be necessary to reset your device."},
        {-800, true, 1200, "Communication error. Please try again. If unsuccessful, it may be necessary to reset your device."},
        {-801, true, 1201, "Communication error. The WinSock DLL was not found or is older than version 1.1."},
        {-699, true, 1300, "Memory error. Not enough memory to complete the operation."},
        {-600, true, 1300, "Memory error. Not enough memory to complete the operation."},
        {-601, true, 1300, "Memory error. Not enough memory to complete the operation."},
        {-499, true, 1100, "File error. Could not access \"/docs/Report.tvl\". The document will be closed."},
        {-410, true, 1100, "File error. Could not access \"/docs/Report.tvl\". The document will be closed."},
        {-408, true, 1100, "File error. Could not access \"/docs/Report.tvl\". The document will be closed."},
        {-400, true, 1100, "File error. Could not access \"/docs/Report.tvl\". The document will be closed."},
        {-406, true, 1100, "File error. Could not access \"/docs/Report.tvl\". The document will be closed."},
        {-409, true, 1104, "File error. Could not write to \"/docs/Report.tvl\". Make sure you storage card is not locked."},
        {-409, false, 1100, "File error. Could not access \"\". The document will be closed."},
        {-183, true, 1102, "File error. \"/docs/Report.tvl\" requires a newer version of Tavinel in order to be viewed."},
        {-163, true, 1101, "File error. Could not open \"/docs/Report.tvl\". The file is not a valid Tavinel file."},
        {-500, true, 1000, "Application error. Unable to complete the last operation."},
        {-162, true, 1000, "Application error. Unable to complete the last operation."},
        {-1000, true, 1000, "Application error. Unable to complete the last operation."},
        {-1, true, 1000, "Application error. Unable to complete the last operation."},
        {-100, true, 1000, "Application error. Unable to complete the last operation."},
    };
    for (const Case& c : cases) {
        unsigned id = 0;
        // The id is returned through the pointer. A code inside a group's range takes the group's
        // text unless it has its own entry (-801, -901, -902, -409). -409 has its own write
        // message only when a name is given; with no name it falls back to the access message with
        // an empty name.
        QString text = CAppMain::ErrorMessage(tvl::ErrorCode(c.code), c.named ? n : QString(), &id);
        EXPECT_EQ(id, c.id) << c.code;
        EXPECT_EQ(text, QString::fromUtf8(c.text)) << c.code;
    }
}

TEST(ErrorMessages, ReportErrorShowsOneExclamationBoxWithTheNameAsText) {
    QTemporaryDir dir;
    CAppMain app;
    // The saved settings stay in the temporary folder.
    ASSERT_TRUE(StartWithSettingsIn(app, dir));
    viewtest::RecordedBoxes boxes;
    const std::vector<MessageBoxRequest>& shown = boxes.shown;
    // A name with markup and a format directive stays as it is.
    app.ReportError(-163, QStringLiteral("/tmp/<b>%s%d</b>.tvl"));
    // Recording stops before the checks, so only the box raised by ReportError is counted.
    boxes.Stop();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text,
              QStringLiteral("File error. Could not open \"/tmp/<b>%s%d</b>.tvl\". The file is not a valid Tavinel file."));
    // The 0xF0 mask keeps only the icon bits of the box type.
    EXPECT_EQ(shown[0].type & 0xF0u, unsigned(MB_ICONEXCLAMATION));
    EXPECT_TRUE(shown[0].type & MB_SETFOREGROUND);
    delete app.m_pMainWnd;
}

TEST(ErrorMessages, OnlyAFileAccessErrorOfTheOpenDocumentClosesIt) {
    using G = CAppMain::ErrorGroup;
    struct Case {
        int code;
        G group;
    } cases[] = {
        {-400, G::FileAccess}, {-407, G::FileAccess}, {-499, G::FileAccess}, {-409, G::FileWrite},
        {-100, G::Application}, {-163, G::NotValid}, {-183, G::NewerVersion}, {-600, G::Memory},
        {-2000, G::Secured}, {-901, G::PrinterConnect},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CAppMain::ErrorGroupOf(tvl::ErrorCode(c.code)), c.group) << c.code;
        // Only codes in the FileAccess group close the document; -409, the write error, leaves it
        // open.
        EXPECT_EQ(CAppMain::ClosesDocument(tvl::ErrorCode(c.code)), c.group == G::FileAccess) << c.code;
    }

    // The failure of a file being opened names it and closes nothing.
    QTemporaryDir dir;
    CAppMain app;
    ASSERT_TRUE(StartWithSettingsIn(app, dir));
    viewtest::RecordedBoxes boxes;
    const std::vector<MessageBoxRequest>& shown = boxes.shown;
    // With the last argument false, the name is treated as a file still being opened: the message
    // says it could not be opened and has no closing sentence. The default treats the name as the
    // open document.
    app.ReportError(-407, QStringLiteral("/docs/New.tvl"), false);
    app.ReportError(-407, QStringLiteral("/docs/Open.tvl"));
    boxes.Stop();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].text, QStringLiteral("File error. Could not open \"/docs/New.tvl\"."));
    EXPECT_EQ(shown[1].text,
              QStringLiteral("File error. Could not access \"/docs/Open.tvl\". The document will be closed."));
    delete app.m_pMainWnd;
}

// ---- scaling -------------------------------------------------------------------

TEST(Scaling, DesignSizesScaleWithRoundingAndKeepTheirSign) {
    struct Case {
        int dpi, v, expected;
    } cases[] = {{96, 11, 11}, {192, 11, 22}, {120, 11, 14}, {120, -11, -14}, {144, 0, 0}, {131, 26, 35}};
    for (const Case& c : cases) {
        screenDpiX = screenDpiY = c.dpi;
        EXPECT_EQ(ScaleX(c.v), c.expected) << c.dpi << " " << c.v;
        EXPECT_EQ(ScaleY(c.v), c.expected);
    }
    // The DPI values are globals shared with other tests, so they are put back after the loop.
    screenDpiX = screenDpiY = 0;
}

// ---- document list ---------------------------------------------------------------

TEST(DocumentList, ListsTheTvlFilesOfAFolder) {
    QTemporaryDir dir;
    QDir d(dir.path());
    Touch(d.filePath("beta.tvl"));
    Touch(d.filePath("Alpha.TVL"));
    Touch(d.filePath("notes.txt"));
    // A file with only the extension has no name and is skipped, and so is a folder named like a
    // document; the extension match ignores case.
    Touch(d.filePath(".tvl"));                 // no name at all
    d.mkdir("folder.tvl");                     // a folder, not a document
    d.mkdir("sub");
    Touch(d.filePath("sub/deep.tvl"));
    // A link back to sub: at depth 1 deep.tvl is found once (three entries in all), so the link is
    // not followed into a second copy.
    QFile::link(d.filePath("sub"), d.filePath("loop"));

    // The names come back without the extension, and the path is the full file path.
    QList<DocListEntry> flat = ListDocuments(dir.path());
    ASSERT_EQ(flat.size(), 2);
    EXPECT_EQ(flat[0].name, QStringLiteral("Alpha"));
    EXPECT_EQ(flat[1].name, QStringLiteral("beta"));
    EXPECT_EQ(flat[1].path, d.filePath("beta.tvl"));

    // One level down, links to folders not followed.
    QList<DocListEntry> deep = ListDocumentsUnder(dir.path(), 1);
    ASSERT_EQ(deep.size(), 3);
    EXPECT_EQ(deep[2].name, QStringLiteral("deep"));

    // A folder that does not exist gives an empty list, not an error.
    EXPECT_TRUE(ListDocuments(d.filePath("missing")).isEmpty());
}

TEST(DocumentList, ShownWithoutDocumentAndFolderChoiceIsRemembered) {
    QTemporaryDir dir;
    Touch(QDir(dir.path()).filePath("one.tvl"));
    CAppMain app;
    app.SetProfileFile(dir.filePath("d.ini"));
    {
        QSettings w(dir.filePath("d.ini"), QSettings::IniFormat);
        // With the remembered folder set to the temporary folder, a start with no file shows the
        // list holding one.tvl.
        w.setValue("Settings/Folder", dir.path());
    }
    ASSERT_TRUE(app.InitInstance(QString()));
    auto* frame = qobject_cast<CWndMain*>(app.m_pMainWnd);
    ASSERT_TRUE(frame);
    EXPECT_TRUE(frame->IsDocListShown());
    ASSERT_EQ(frame->DocList()->Count(), 1);

    // Opening from the list shows the document; closing brings the list back.
    frame->DocList()->SelectRow(0);
    app.DocTemplate()->OpenSelectedDocument();
    ASSERT_TRUE(app.DocTemplate()->ActiveDocument());
    EXPECT_FALSE(frame->IsDocListShown());
    // This command closes the active document, as the checks that follow show, and the frame shows
    // the list again instead of hiding.
    EXPECT_TRUE(frame->ExecuteCommand(57602));
    EXPECT_FALSE(app.DocTemplate()->ActiveDocument());
    EXPECT_TRUE(frame->IsDocListShown());
    EXPECT_TRUE(frame->isVisible());

    QTemporaryDir other;
    // Choosing a folder updates the global settings at once, without waiting for exit.
    frame->DocList()->SetFolder(other.path());
    EXPECT_EQ(AppSettings.Folder, other.path());
    delete app.m_pMainWnd;
}

// ---- single instance and hand-over -------------------------------------------------


TEST(SingleInstance, OnlyAbsolutePathsOfExistingRegularFilesAreAccepted) {
    QTemporaryDir dir;
    QString file = dir.filePath("a.tvl");
    Touch(file);
    QString path;
    using V = CSingleInstance::Verdict;
    struct Case {
        QByteArray body;
        V verdict;
    } cases[] = {
        {QByteArray(), V::Raise},
        {file.toUtf8(), V::Open},
        {QByteArray("a.tvl"), V::Refused},                       // relative
        {dir.filePath("missing.tvl").toUtf8(), V::Refused},     // missing
        {dir.path().toUtf8(), V::Refused},                      // a directory
        {QByteArray("/dev/null"), V::Refused},                  // not a regular file
        {file.toUtf8() + QByteArray("\0x", 2), V::Refused},     // embedded zero
        {QByteArray("/tmp/\xff\xfe.tvl"), V::Refused},          // not UTF-8
        {QByteArray(CSingleInstance::kMaxMessage + 1, '/'), V::Refused},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CSingleInstance::CheckMessage(c.body, &path), c.verdict) << c.body.left(60).toStdString();
}

TEST(SingleInstance, SecondLaunchHandsOverAndGarbageIsRefused) {
    QTemporaryDir dir;
    QString name = dir.filePath("s.sock");
    CSingleInstance first(name);
    ASSERT_TRUE(first.Listen());
    CSingleInstance rival(name);
    // A second Listen on a name already in use fails, so a later launch knows to hand over
    // instead.
    EXPECT_FALSE(rival.Listen());  // one listener per user

    QStringList opened;
    int raised = 0;
    QObject::connect(&first, &CSingleInstance::openRequested, [&](const QString& p) { opened << p; });
    QObject::connect(&first, &CSingleInstance::activateRequested, [&] { ++raised; });

    QString file = dir.filePath("b.tvl");
    Touch(file);
    // The sender blocks on its answer, so it runs on a thread of its own.
    auto send = [&](const QString& p) {
        bool ok = false;
        QThread* t = QThread::create([&] { ok = CSingleInstance::SendToRunning(name, p); });
        t->start();
        SpinUntil([&] { return t->isFinished(); });
        t->wait();
        delete t;
        return ok;
    };
    EXPECT_TRUE(send(file));
    EXPECT_TRUE(send(QString()));
    // ok means only that the running instance answered; a refused path still answers.
    EXPECT_TRUE(send(QStringLiteral("relative.tvl")));  // answered, refused
    EXPECT_TRUE(send(dir.path()));
    // Of the four sends, only the existing file was opened and only the empty one raised the
    // window; the relative path and the directory were refused.
    EXPECT_EQ(opened, QStringList{file});
    EXPECT_EQ(raised, 1);

    // A raw peer: wrong magic, then an oversized length.
    for (QByteArray raw : {QByteArray("GARBAGE-GARBAGE"), QByteArray("TVL1\xff\xff\xff\xff", 8)}) {
        QLocalSocket peer;
        peer.connectToServer(name);
        ASSERT_TRUE(peer.waitForConnected(1000));
        peer.write(raw);
        peer.flush();
        // Waits until the server replies or hangs up, so a dropped connection fails the readAll
        // check instead of hanging the test.
        ASSERT_TRUE(SpinUntil([&] { return peer.bytesAvailable() > 0 || peer.state() != QLocalSocket::ConnectedState; }));
        EXPECT_EQ(peer.readAll(), QByteArray("R"));
    }
    EXPECT_EQ(opened.size(), 1);
    // A listener is still there for the next launch.
    EXPECT_TRUE(send(file));
    EXPECT_EQ(opened.size(), 2);
}

TEST(SingleInstance, StaleSocketFileIsTakenOver) {
    QTemporaryDir dir;
    QString name = dir.filePath("stale.sock");
    // A plain file sits where the socket would be; Listen still succeeds on that name.
    Touch(name);  // left behind by a crash
    CSingleInstance first(name);
    EXPECT_TRUE(first.Listen());
}

namespace {

// A document with unsaved changes that answers the save prompt as told.
struct ModifiedDocument : CDocument {
    // Static, so the test can set the answer before the factory creates a document, and the count
    // survives each document.
    static inline bool answerSave = true;
    static inline int asked = 0;
    // Opens only paths that exist as regular files.
    bool OnOpenDocument(const QString& path) override { return QFileInfo(path).isFile(); }
    bool IsModified() override { return true; }
    bool SaveModified() override {
        ++asked;
        return answerSave;
    }
};

}  // namespace

TEST(HandOver, CancelKeepsTheDocumentAndModalStateDefersTheSwitch) {
    QTemporaryDir dir;
    QString a = dir.filePath("a.tvl"), b = dir.filePath("b.tvl"), c = dir.filePath("c.tvl");
    Touch(a);
    Touch(b);
    Touch(c);
    CAppMain app;
    app.SetProfileFile(dir.filePath("h.ini"));
    app.documentFactory = [] { return new ModifiedDocument; };
    ASSERT_TRUE(app.InitInstance(a));
    EXPECT_TRUE(app.startedWithFile);
    CMyCeDocListDocTemplate* t = app.DocTemplate();

    ModifiedDocument::answerSave = false;  // Cancel
    ModifiedDocument::asked = 0;
    // SaveModified answers false, like Cancel, so the hand-over stops after one prompt and a stays
    // open; startedWithFile is not cleared either.
    app.HandOver(b);
    EXPECT_EQ(ModifiedDocument::asked, 1);
    ASSERT_TRUE(t->ActiveDocument());
    EXPECT_EQ(t->ActiveDocument()->GetPathName(), a);
    EXPECT_TRUE(app.startedWithFile);

    // During a modal dialog or print job the request waits; the latest wins.
    ModifiedDocument::answerSave = true;
    app.BeginModalState();
    // While modal, each request is only kept; c replaces b.
    app.HandOver(b);
    app.HandOver(c);
    EXPECT_TRUE(app.HasPendingHandOver());
    EXPECT_EQ(t->ActiveDocument()->GetPathName(), a);
    app.EndModalState();
    // The kept request runs after EndModalState returns, so the test turns the event loop until it
    // is gone. The switch to c then clears startedWithFile and leaves the list hidden.
    EXPECT_TRUE(SpinUntil([&] { return !app.HasPendingHandOver(); }));
    ASSERT_TRUE(t->ActiveDocument());
    EXPECT_EQ(t->ActiveDocument()->GetPathName(), c);
    EXPECT_FALSE(app.startedWithFile);
    auto* frame = qobject_cast<CWndMain*>(app.m_pMainWnd);
    ASSERT_TRUE(frame);
    EXPECT_FALSE(frame->IsDocListShown());
    delete app.m_pMainWnd;
}
