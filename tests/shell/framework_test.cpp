// Command routing, update handlers, strings and message formatting.
#include "app/framework.h"

#include <QAction>
#include <QLineEdit>
#include <QThread>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each traced handler appends the name of the target that ran it; tests clear this before every
// command, so exactly one entry means exactly one target handled the id.
std::vector<std::string> g_trace;

// Each target handles the ids it is given and records who ran.
template <class Base>
struct Tracing : Base {
    std::string name;
    // Registers a command handler for id on the wrapped class; name is read when the handler runs,
    // not when it is registered.
    void Handle(int id) {
        this->OnCommand(id, [this] { g_trace.push_back(name); });
    }
    // Registers only an update handler, which decides both the enabled and the checked state of
    // whatever CCmdUI the router passes in.
    void UpdateAs(int id, bool enabled, bool checked) {
        this->OnUpdateCommand(id, [enabled, checked](CCmdUI& ui) {
            ui.Enable(enabled);
            ui.SetCheck(checked);
        });
    }
};

// Wires the route the tests walk: the view belongs to the document, the document to the template,
// the template to the application, and the view is the frame's active view while the frame is the
// main window.
struct Fixture {
    CWinApp app{QStringLiteral("Test")};
    Tracing<CFrameWnd>* frame = new Tracing<CFrameWnd>;
    Tracing<CDocument>* doc = new Tracing<CDocument>;
    Tracing<CScrollView>* view = new Tracing<CScrollView>;

    Fixture() {
        frame->name = "frame";
        doc->name = "document";
        view->name = "view";
        auto* t = new TemplateT;
        t->name = "template";
        tmplT = t;
        app.AddDocTemplate(t);
        doc->m_pDocTemplate = t;
        doc->AddView(view);
        view->setParent(frame);
        frame->SetActiveView(view);
        app.m_pMainWnd = frame;
    }
    // The view is detached from the document before the document is deleted; it is never deleted
    // directly here, having been given the frame as parent.
    ~Fixture() {
        doc->RemoveView(view);
        delete doc;
        delete frame;
    }
    struct TemplateT : CDocTemplate {
        TemplateT() : CDocTemplate(1, nullptr, nullptr, nullptr) {}
        std::string name;
        void Handle(int id) {
            OnCommand(id, [this] { g_trace.push_back(name); });
        }
    };
    // Typed pointer to the template added in the constructor, kept so tests can register handlers
    // on it.
    TemplateT* tmplT;
};

}  // namespace

TEST(CommandRouting, FirstTargetInOrderViewDocumentTemplateFrameApplicationRunsIt) {
    Fixture f;
    // Id 100: everyone handles it; each later id drops the earliest target.
    for (int id = 100; id < 105; ++id) {
        if (id <= 100) f.view->Handle(id);
        if (id <= 101) f.doc->Handle(id);
        if (id <= 102) f.tmplT->Handle(id);
        if (id <= 103) f.frame->Handle(id);
    }
    const char* expected[] = {"view", "document", "template", "frame"};
    for (int i = 0; i < 4; ++i) {
        g_trace.clear();
        // ExecuteCommand reports true once some target handled the id; with 100+i, the first
        // handler found in route order is the one expected[i] names.
        EXPECT_TRUE(f.frame->ExecuteCommand(100 + i));
        ASSERT_EQ(g_trace.size(), 1u) << 100 + i;
        EXPECT_EQ(g_trace[0], expected[i]);
    }
    g_trace.clear();
    EXPECT_FALSE(f.frame->ExecuteCommand(104));  // nobody
    EXPECT_TRUE(g_trace.empty());
}

TEST(CommandRouting, ApplicationIsTheLastStop) {
    // The application of the fixture has no handlers; a frame-less route still
    // reaches an application that has one.
    struct App : CWinApp {
        // This application is built on the stack and the frame is never made its main window, yet
        // the frame's route still ends at it.
        App() : CWinApp(QStringLiteral("Test")) { OnCommand(7, [this] { ran = true; }); }
        bool ran = false;
    } app;
    CFrameWnd frame;
    EXPECT_TRUE(frame.ExecuteCommand(7));
    EXPECT_TRUE(app.ran);
}

TEST(CommandRouting, UpdateHandlersSetStateAndUnhandledItemsAreDisabled) {
    Fixture f;
    f.doc->Handle(200);                 // handler, no update handler: enabled
    // The view's update handler is found before the frame's command handler for 201, so 201 ends
    // up disabled and checked.
    f.view->UpdateAs(201, false, true); // update handler decides
    f.frame->Handle(201);
    f.tmplT->Handle(202);               // reached through the document

    // Expected: 200 is enabled because a handler exists with no update handler, 202 is enabled
    // through the template, and 203 is disabled because nothing handles it.
    CCmdUI a(200), b(201), c(202), d(203);
    f.frame->UpdateCmdUI(a);
    f.frame->UpdateCmdUI(b);
    f.frame->UpdateCmdUI(c);
    f.frame->UpdateCmdUI(d);
    EXPECT_TRUE(a.m_enabled);
    EXPECT_FALSE(b.m_enabled);
    EXPECT_TRUE(b.m_checked);
    EXPECT_TRUE(c.m_enabled);
    EXPECT_FALSE(d.m_enabled);  // nobody handles 203

    // Actions follow the same state.
    QAction* action = f.frame->CreateCommandAction(201, QStringLiteral("x"), f.frame);
    // Actions made by CreateCommandAction take the state that the same update routing computes.
    f.frame->UpdateAllCommandActions();
    EXPECT_FALSE(action->isEnabled());
    EXPECT_TRUE(action->isChecked());
}

TEST(CommandRouting, RangeHandlerReceivesTheId) {
    struct View : CScrollView {
        // The range handler gets the id that was actually executed, here 1030; 1040 lies outside
        // the range and reaches no handler.
        View() { OnCommandRange(1025, 1039, [this](int id) { got = id; }); }
        int got = 0;
    };
    CWinApp app(QStringLiteral("Test"));
    CFrameWnd frame;
    auto* view = new View;
    view->setParent(&frame);
    frame.SetActiveView(view);
    EXPECT_TRUE(frame.ExecuteCommand(1030));
    EXPECT_EQ(view->got, 1030);
    EXPECT_FALSE(frame.ExecuteCommand(1040));
}

TEST(Strings, TableIsSortedAndHoldsTheTexts) {
    EXPECT_TRUE(StringTableIsSorted());
    EXPECT_EQ(LoadStringRes(57344), QStringLiteral("Tavinel"));
    EXPECT_EQ(LoadStringRes(128),
              QStringLiteral("Tavinel\n\nDocument\nTavinel Files (*.tvl)\n.tvl\nTavinel.Document\nTavinel Document"));
    EXPECT_EQ(LoadStringRes(1706),
              QStringLiteral("The current document was created with an earlier version of Tavinel and does not support saving."));
    // An id that is not in the table gives an empty string.
    EXPECT_TRUE(LoadStringRes(4242).isEmpty());
}

// The expected values show %d and %s being filled from args in order, %1 taking the first
// argument, %% becoming %, a missing argument giving nothing, and a lone trailing % staying as it
// is. Inserted text is never scanned again.
TEST(Strings, FormatInsertsArgumentsWithoutInterpretingThem) {
    struct Case {
        QString pattern;
        QVariantList args;
        QString expected;
    } cases[] = {
        {QStringLiteral("Page %d"), {7}, QStringLiteral("Page 7")},
        {QStringLiteral("%d of %d"), {3, 12}, QStringLiteral("3 of 12")},
        {QStringLiteral("\"%1\" was not found in the document."), {QStringLiteral("a%sb")},
         QStringLiteral("\"a%sb\" was not found in the document.")},
        {QStringLiteral("Printing\npage %d of %d\nto\n%s.\n(%d%%)"), {1, 2, QStringLiteral("P"), 50},
         QStringLiteral("Printing\npage 1 of 2\nto\nP.\n(50%)")},
        {QStringLiteral("%s"), {QStringLiteral("%d%%%1")}, QStringLiteral("%d%%%1")},
        {QStringLiteral("%s and %s"), {QStringLiteral("one")}, QStringLiteral("one and ")},
        {QStringLiteral("100%"), {}, QStringLiteral("100%")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatText(c.pattern, c.args), c.expected) << c.pattern.toStdString();
}

TEST(MessageBox, ShowsPlainTextWithTheRequestedIcon) {
    // The real box: check that markup stays text.
    CWinApp app(QStringLiteral("Test"));
    MessageBoxRequest seen{};
    // The hook records the request instead of a box being shown; the low four bits of type hold
    // the buttons and 0xF0 masks out the icon.
    SetMessageBoxHook([&](const MessageBoxRequest& r) { seen = r; return IDOK; });
    AfxMessageBox(QStringLiteral("<b>x</b>"));
    SetMessageBoxHook(nullptr);
    EXPECT_EQ(seen.text, QStringLiteral("<b>x</b>"));
    EXPECT_EQ(seen.type & 0xF0u, unsigned(MB_ICONEXCLAMATION));
    EXPECT_EQ(seen.caption, QStringLiteral("Test"));
    // The modal state must end once the box has been answered.
    EXPECT_FALSE(app.InModalState());
}

TEST(DataExchange, IntegerFieldRefusesTextAndKeepsTheOldValue) {
    CWinApp app(QStringLiteral("Test"));
    int shown = 0;
    SetMessageBoxHook([&](const MessageBoxRequest&) { ++shown; return IDOK; });
    QLineEdit edit;
    // A false direction loads value into the edit; true reads it back, and text that is not a
    // number sets m_failed, leaves value unchanged and reports it with one box.
    CDataExchange load(nullptr, false);
    int value = 42;
    DDX_Text(&load, &edit, value);
    EXPECT_EQ(edit.text(), QStringLiteral("42"));
    edit.setText(QStringLiteral("forty"));
    CDataExchange save(nullptr, true);
    DDX_Text(&save, &edit, value);
    EXPECT_TRUE(save.m_failed);
    EXPECT_EQ(value, 42);
    EXPECT_EQ(shown, 1);
    SetMessageBoxHook(nullptr);
}

TEST(Services, TickCountAdvancesAndClipboardKeepsUnicode) {
    uint32_t a = GetTickCount();
    QThread::msleep(20);
    // The difference is taken in uint32_t so a tick count that wraps still gives the elapsed time;
    // 15 leaves room for a coarse clock under the 20 ms sleep.
    EXPECT_GE(uint32_t(GetTickCount() - a), 15u);
    SetClipboardText(QStringLiteral("Grüße ✓"));
    EXPECT_EQ(GetClipboardText(), QStringLiteral("Grüße ✓"));
}
