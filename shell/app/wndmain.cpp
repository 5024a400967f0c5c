// The main window; see wndmain.h.
#include "app/wndmain.h"

#include "app/appmain.h"
#include "app/doclist.h"
#include "app/docmain.h"
#include "app/icons.h"
#include "app/resource.h"
#include "app/settings.h"
#include "dialogs/findbar.h"
#include "dialogs/gotopagebar.h"
#include "dialogs/smalldialogs.h"
#include "dialogs/zoomdlg.h"
#include "panels/annotpanels.h"
#include "view/viewmain.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QIntValidator>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QScreen>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

namespace {

// BuildActions only tells Plain apart from the other two: Check and Radio both become checkable
// actions, and whether checking one unchecks another comes from the group field, not from the
// kind.
enum class Kind { Plain, Check, Radio };

// One command: its menu text, its keys (the first is the one the menu shows),
// its icon and its kind. Radio commands of one group exclude each other.
struct CommandSpec {
    // The command id doubles as the key of m_actions and is what CreateCommandAction ties the
    // action to.
    int id;
    const char* text;
    // May be empty, which leaves the action with no shortcut at all.
    std::initializer_list<const char*> keys;
    // std::nullopt leaves the action without an icon; the menu then shows the text alone.
    std::optional<IconKind> icon;
    Kind kind;
    int group;  // radio group, 0 none
};

// Each non-zero value is only a key in the map of BuildActions, where the first command with that
// value creates the group; the zoom-level actions get a group of their own there, built apart from
// this table.
enum Group { kNoGroup = 0, kModeGroup, kFlowedGroup, kToolGroup, kZoomGroup };

// The table order is the order CommandActions returns, so it decides how the shortcuts dialog
// lists commands. BuildMenus walks ID_FLOWED_SMALLEST to ID_FLOWED_LARGEST by number, so those ids
// must stay consecutive, and every id a menu or bar names must have a row here or in the zoom
// levels.
const CommandSpec kCommands[] = {
    {ID_FILE_OPEN, "&Open...", {"Ctrl+O"}, IconKind::Open, Kind::Plain, kNoGroup},
    {ID_FILE_SAVE, "&Save", {"Ctrl+S"}, std::nullopt, Kind::Plain, kNoGroup},
    {ID_FILE_PRINT, "&Print...", {"Ctrl+P"}, std::nullopt, Kind::Plain, kNoGroup},
    {ID_FILE_CLOSE, "&Close", {"Ctrl+W"}, std::nullopt, Kind::Plain, kNoGroup},
    {ID_APP_EXIT, "E&xit", {"Ctrl+Q"}, std::nullopt, Kind::Plain, kNoGroup},
    {ID_EDIT_UNDO, "&Undo", {"Ctrl+Z"}, std::nullopt, Kind::Plain, kNoGroup},
    {ID_EDIT_COPY, "&Copy", {"Ctrl+C"}, std::nullopt, Kind::Plain, kNoGroup},
    {ID_EDIT_SELECT_ALL, "Select &All", {"Ctrl+A"}, std::nullopt, Kind::Plain, kNoGroup},
    {ID_EDIT_ADD_BOOKMARK, "Add &Bookmark...", {"Ctrl+D"}, IconKind::AddBookmark, Kind::Plain, kNoGroup},
    {ID_EDIT_ADD_NOTE, "Add &Note...", {}, IconKind::AddNote, Kind::Plain, kNoGroup},
    {ID_EDIT_FIND, "&Find...", {"Ctrl+Shift+F"}, IconKind::Find, Kind::Plain, kNoGroup},
    {ID_EDIT_FIND_BAR, "Find in Page &Bar", {"Ctrl+F"}, std::nullopt, Kind::Plain, kNoGroup},
    {ID_EDIT_FIND_NEXT, "Find &Next", {"F3"}, IconKind::FindNext, Kind::Plain, kNoGroup},
    {ID_VIEW_BACK, "&Back", {"Alt+Left"}, IconKind::Back, Kind::Plain, kNoGroup},
    {ID_VIEW_FORWARD, "&Forward", {"Alt+Right"}, IconKind::Forward, Kind::Plain, kNoGroup},
    {ID_VIEW_WHOLE_PAGE, "&Whole Page", {"Ctrl+1"}, IconKind::WholePage, Kind::Radio, kModeGroup},
    {ID_VIEW_FLOWED, "F&lowed", {"Ctrl+2"}, IconKind::Flowed, Kind::Radio, kModeGroup},
    {ID_VIEW_ZOOM, "&Zoom...", {"Ctrl+3"}, std::nullopt, Kind::Radio, kModeGroup},
    {ID_FLOWED_SMALLEST, "Smallest", {}, std::nullopt, Kind::Radio, kFlowedGroup},
    {ID_FLOWED_SMALLER, "Smaller", {}, std::nullopt, Kind::Radio, kFlowedGroup},
    {ID_FLOWED_MEDIUM, "Medium", {}, std::nullopt, Kind::Radio, kFlowedGroup},
    {ID_FLOWED_LARGER, "Larger", {}, std::nullopt, Kind::Radio, kFlowedGroup},
    {ID_FLOWED_LARGEST, "Largest", {}, std::nullopt, Kind::Radio, kFlowedGroup},
    {ID_VIEW_PREV_PAGE, "&Previous Page", {}, IconKind::PrevPage, Kind::Plain, kNoGroup},
    {ID_VIEW_NEXT_PAGE, "&Next Page", {}, IconKind::NextPage, Kind::Plain, kNoGroup},
    {ID_VIEW_GOTO_PAGE, "&Go To Page...", {"Ctrl+G"}, std::nullopt, Kind::Plain, kNoGroup},
    {ID_VIEW_BOOKMARKS, "Book&marks", {"Ctrl+B"}, IconKind::Bookmarks, Kind::Check, kNoGroup},
    {ID_VIEW_COMMENTS, "Co&mments", {}, IconKind::Comments, Kind::Check, kNoGroup},
    {ID_VIEW_FULL_SCREEN, "F&ull Screen", {"F11"}, IconKind::FullScreen, Kind::Check, kNoGroup},
    {ID_VIEW_ROTATED, "&Rotated", {"Ctrl+R"}, IconKind::Rotated, Kind::Check, kNoGroup},
    {ID_TOOLBAR_ADVANCED, "&Advanced Toolbar", {}, IconKind::Advanced, Kind::Check, kNoGroup},
    {ID_TOOL_HAND, "&Hand", {}, IconKind::Hand, Kind::Radio, kToolGroup},
    {ID_TOOL_ZOOM, "&Zoom", {}, IconKind::ZoomTool, Kind::Radio, kToolGroup},
    {ID_TOOL_SELECT, "&Select Text", {}, IconKind::SelectText, Kind::Radio, kToolGroup},
    {ID_TOOL_HIGHLIGHTER, "High&lighter", {}, IconKind::Highlighter, Kind::Radio, kToolGroup},
    {ID_TOOL_HIGHLIGHTER_COLOR, "Highlighter &Color...", {}, std::nullopt, Kind::Plain, kNoGroup},
    {ID_TOOLS_OPTIONS, "&Options...", {}, std::nullopt, Kind::Plain, kNoGroup},
    {ID_DOCLIST_REFRESH, "&Refresh", {"F5"}, std::nullopt, Kind::Plain, kNoGroup},
    {ID_HELP, "Tavinel &Help", {"F1"}, IconKind::Help, Kind::Plain, kNoGroup},
    {ID_HELP_SHORTCUTS, "&Keyboard Shortcuts", {"Ctrl+F1"}, std::nullopt, Kind::Plain, kNoGroup},
    {ID_APP_ABOUT, "&About Tavinel", {}, std::nullopt, Kind::Plain, kNoGroup},
};

// The tooltip strings of the tool-bar items.
const std::pair<int, unsigned> kTooltips[] = {
    {ID_VIEW_BACK, IDS_TIP_BACK},
    {ID_VIEW_FORWARD, IDS_TIP_FORWARD},
    {ID_VIEW_WHOLE_PAGE, IDS_TIP_WHOLE_PAGE},
    {ID_VIEW_FLOWED, IDS_TIP_FLOWED},
    {ID_VIEW_PREV_PAGE, IDS_TIP_PREV_PAGE},
    {ID_VIEW_NEXT_PAGE, IDS_TIP_NEXT_PAGE},
    {ID_TOOLBAR_ADVANCED, IDS_TIP_ADVANCED},
    {ID_EDIT_FIND, IDS_TIP_FIND},
    {ID_EDIT_FIND_NEXT, IDS_TIP_FIND_NEXT},
    {ID_VIEW_BOOKMARKS, IDS_TIP_BOOKMARKS},
    {ID_EDIT_ADD_BOOKMARK, IDS_TIP_ADD_BOOKMARK},
    {ID_VIEW_COMMENTS, IDS_TIP_COMMENTS},
    {ID_EDIT_ADD_NOTE, IDS_TIP_ADD_NOTE},
    {ID_VIEW_ROTATED, IDS_TIP_ROTATED},
};

// The recent list is cut to this length both when written and when read back.
constexpr int kRecentMax = 8;
// Stored as a string list under kSettingsSection joined with '/'.
const char kRecentEntry[] = "RecentDocuments";
// Holds the bytes of saveGeometry, written in closeEvent and read in PlaceOnScreen.
const char kGeometryEntry[] = "WindowGeometry";

}  // namespace

// The central widgets come first because the command handlers below refer to the bars.
// BuildActions must precede the menus and tool bars, which fetch every item through Action(id).
// The window starts with the list's menus, since no document is open yet.
CWndMain::CWndMain() {
    setObjectName(QStringLiteral("Tavinel"));
    setWindowTitle(LoadStringRes(IDS_APP_NAME));
    setWindowIcon(PaintedIcon(IconKind::App));
    setAcceptDrops(true);

    // The view area: the list or the view, and under it the Go To Page bar.
    auto* central = new QWidget(this);
    // With no margin and no spacing the find bar, the stack and the Go To Page bar sit flush
    // against each other.
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Above the page the find bar, under it the Go To Page bar.
    m_findBar = new CFindBar(central);
    column->addWidget(m_findBar);
    m_stack = new QStackedWidget(central);
    // Stretch 1 gives the stack all spare height, so the two bars keep only their own height.
    column->addWidget(m_stack, 1);
    m_goToBar = new CGoToPageBar(central);
    column->addWidget(m_goToBar);
    // The index goes to GoToPage unchanged; elsewhere in this file GoToPage takes a zero-based
    // page. With no active view the call reports tvl::ERR_NONE and does nothing.
    m_goToBar->SetGoTo([this](int index) {
        CViewMain* view = ActiveViewMain();
        return view ? view->GoToPage(index) : tvl::ERR_NONE;
    });
    setCentralWidget(central);

    BuildActions();
    BuildMenus();
    BuildToolBars();
    BuildStatusBar();
    InstallAnnotationPanels(this);
    ShowMenus(false);
    PlaceOnScreen();

    // Without an attached list the command does nothing; the wait cursor lasts only while Refresh
    // runs.
    OnCommand(ID_DOCLIST_REFRESH, [this] {
        if (m_docList) {
            CWaitCursor wait;
            m_docList->Refresh();
        }
    });
    // The title bar's OK: an open document's view closes it; here nothing.
    OnCommand(ID_TITLE_OK, [] {});
    // The bar gets a one-based page: with pageIndex 4 in a 10-page document it opens with 5 and
    // 10. Nothing happens while the view holds no loaded document.
    OnCommand(ID_VIEW_GOTO_PAGE, [this] {
        CViewMain* view = ActiveViewMain();
        CDocMain* doc = view ? view->GetDocMain() : nullptr;
        if (doc && doc->document)
            m_goToBar->Open(doc->pageIndex + 1, doc->PageCount());
    });
    // Enabled as soon as a view is active, even one without a loaded document, in which case the
    // command above does nothing.
    OnUpdateCommand(ID_VIEW_GOTO_PAGE, [this](CCmdUI& ui) { ui.Enable(ActiveViewMain() != nullptr); });
    // true asks FindNext(1) and false FindNext(0); the command state is refreshed in both cases,
    // with or without a view, so Find Next and the like follow the search.
    m_findBar->SetFind([this](bool forward) {
        if (CViewMain* view = ActiveViewMain())
            view->FindNext(forward ? 1 : 0);
        UpdateAllCommandActions();
    });
    // Closing the find bar hands the keyboard back to the page.
    connect(m_findBar, &CFindBar::closed, this, [this] {
        if (CViewMain* view = ActiveViewMain())
            view->setFocus();
    });
    OnCommand(ID_EDIT_FIND_BAR, [this] {
        if (ActiveViewMain())
            m_findBar->Open();
    });
    OnUpdateCommand(ID_EDIT_FIND_BAR, [this](CCmdUI& ui) { ui.Enable(ActiveViewMain() != nullptr); });
    OnCommand(ID_TOOLBAR_ADVANCED, [this] {
        // Nothing in full screen: the bars are not shown there.
        if (isFullScreen())
            return;
        // The setting is kept as 0 or 1, so toggling flips between those two values.
        AppSettings.AdvancedBar = AppSettings.AdvancedBar ? 0 : 1;
        ShowAdvancedBar(AppSettings.AdvancedBar != 0);
    });
    // In full screen the item stays checked by the setting but is disabled, matching the early
    // return above.
    OnUpdateCommand(ID_TOOLBAR_ADVANCED, [this](CCmdUI& ui) {
        ui.Enable(!isFullScreen());
        ui.SetCheck(AppSettings.AdvancedBar != 0);
    });
    OnCommand(ID_APP_ABOUT, [this] {
        CAboutDlg dlg(this);
        dlg.DoModal();
    });
    // The dialog gets a copy of the splash setting; it is written back only when the dialog ends
    // with IDOK, so Cancel leaves it unchanged.
    OnCommand(ID_TOOLS_OPTIONS, [this] {
        COptionsDlg dlg(this);
        dlg.m_showSplash = AppSettings.ShowSplash;
        if (dlg.DoModal() == IDOK)
            AppSettings.ShowSplash = dlg.m_showSplash;
    });
    // The dialog lists the table's commands only, not the zoom levels; CModalScope is held for the
    // whole exec.
    OnCommand(ID_HELP_SHORTCUTS, [this] {
        CShortcutsDlg dlg(CommandActions(), this);
        CModalScope modal;
        dlg.exec();
    });
    // With no handbook file found a message box reports it; otherwise the file opens through the
    // application like any document.
    OnCommand(ID_HELP, [] {
        // The handbook is the help: it opens in the viewer itself.
        const QString path = HandbookPath();
        if (path.isEmpty()) {
            AfxMessageBox(QStringLiteral("The Tavinel handbook is not installed."), MB_OK | MB_ICONEXCLAMATION);
            return;
        }
        AfxGetApp()->OpenDocumentFile(path);
    });
}

// Only connections from the zoom field to this window are cut; the field's other connections stay.
CWndMain::~CWndMain() {
    // The bars are deleted after this frame's own part is gone; a focused
    // zoom field losing its focus then must not run a command on it.
    if (m_zoomField)
        disconnect(m_zoomField, nullptr, this, nullptr);
}

// Callers in this file use the result directly, so every id they pass must appear in m_actions.
QAction* CWndMain::Action(int id) const {
    auto it = m_actions.find(id);
    return it == m_actions.end() ? nullptr : it->second;
}

// Built from kCommands, so the zoom-level actions are left out and the order is the table's.
QList<QAction*> CWndMain::CommandActions() const {
    QList<QAction*> list;
    for (const CommandSpec& c : kCommands)
        if (QAction* a = Action(c.id))
            list << a;
    return list;
}

// Null both when no view is active and when the active view is not a CViewMain.
CViewMain* CWndMain::ActiveViewMain() const {
    return qobject_cast<CViewMain*>(GetActiveView());
}

// After this runs, m_actions holds one action per table row plus one per zoom level, and every
// row's keys, icon, checkability, group and tooltip are set.
void CWndMain::BuildActions() {
    std::map<int, QActionGroup*> groups;
    for (const CommandSpec& c : kCommands) {
        QAction* a = CreateCommandAction(c.id, QString::fromUtf8(c.text), this);
        QList<QKeySequence> keys;
        // Each key text is parsed by QKeySequence, e.g. "Ctrl+Shift+F"; an empty list clears the
        // shortcuts.
        for (const char* k : c.keys)
            keys << QKeySequence(QString::fromLatin1(k));
        a->setShortcuts(keys);
        // The keys work whichever menus the bar shows.
        a->setShortcutContext(Qt::WindowShortcut);
        // Added to the window itself so the shortcut fires even when no shown menu or bar holds
        // the action, e.g. Ctrl+W while the list's menus are up.
        addAction(a);
        if (c.icon)
            a->setIcon(PaintedIcon(*c.icon));
        if (c.kind != Kind::Plain)
            a->setCheckable(true);
        if (c.group != kNoGroup) {
            // The reference creates a null map entry on first use, so the first command of a group
            // creates that group.
            QActionGroup*& g = groups[c.group];
            if (!g) {
                g = new QActionGroup(this);
                // ExclusiveOptional lets at most one action be checked but also allows none, so an
                // update handler can uncheck them all.
                g->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
            }
            g->addAction(a);
        }
        m_actions[c.id] = a;
    }
    // The fifteen zoom levels, one radio group.
    auto* zoomGroup = new QActionGroup(this);
    zoomGroup->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    // Level i gets id ID_ZOOM_FIRST + i, the same offset the zoom field's activated handler adds
    // and the range BuildMenus walks up to ID_ZOOM_LAST; the text comes from the level through the
    // pattern %d%%.
    for (size_t i = 0; i < CViewMain::zoomLevels.size(); ++i) {
        const int id = ID_ZOOM_FIRST + int(i);
        QAction* a = CreateCommandAction(id, FormatText(QStringLiteral("%d%%"), {int(CViewMain::zoomLevels[i])}), this);
        a->setCheckable(true);
        zoomGroup->addAction(a);
        m_actions[id] = a;
    }
    // Run after every action exists; a tooltip whose id has no action is skipped.
    for (const auto& [id, stringId] : kTooltips)
        if (QAction* a = Action(id))
            a->setToolTip(LoadStringRes(stringId));
}

// The same QMenu objects appear in the list's menu bar, the document's menu bar and the context
// menu, so a change to one menu shows everywhere.
void CWndMain::BuildMenus() {
    // Id 0 stands for a separator. Every menu built here refreshes all command states on
    // aboutToShow, so enabled and checked marks are current when it opens.
    auto build = [this](const QString& title, std::initializer_list<int> ids) {
        auto* menu = new QMenu(title, this);
        for (int id : ids) {
            if (id == 0)
                menu->addSeparator();
            else
                menu->addAction(Action(id));
        }
        // State is asked for just before the menu shows, as well.
        connect(menu, &QMenu::aboutToShow, this, [this] { UpdateAllCommandActions(); });
        return menu;
    };
    // One recent menu serves both File menus; it is refilled each time it opens, so it never shows
    // a stale list.
    m_recentMenu = new QMenu(QStringLiteral("Open &Recent"), this);
    connect(m_recentMenu, &QMenu::aboutToShow, this, [this] { FillRecentMenu(); });
    // The Help menu is shared by both menu sets.
    QMenu* help = build(QStringLiteral("&Help"), {ID_HELP, ID_HELP_SHORTCUTS, 0, ID_APP_ABOUT});

    // The document list's menus.
    QMenu* listFile = build(QStringLiteral("&File"), {ID_FILE_OPEN});
    listFile->addMenu(m_recentMenu);
    listFile->addSeparator();
    listFile->addAction(Action(ID_APP_EXIT));
    // The list's menu bar holds File, Tools and Help.
    m_listMenus = {listFile,
                   build(LoadStringRes(IDS_TOOLS), {ID_DOCLIST_REFRESH, ID_TOOLS_OPTIONS, 0, ID_APP_ABOUT}), help};

    // The document's menus.
    QMenu* file = build(QStringLiteral("&File"), {ID_FILE_OPEN});
    file->addMenu(m_recentMenu);
    // Items added after build follow the same rule: 0 is a separator.
    for (int id : {0, ID_FILE_SAVE, ID_FILE_PRINT, ID_FILE_CLOSE, 0, ID_APP_ABOUT, 0, ID_APP_EXIT}) {
        if (id == 0)
            file->addSeparator();
        else
            file->addAction(Action(id));
    }
    QMenu* edit = build(QStringLiteral("&Edit"), {ID_EDIT_UNDO, ID_EDIT_COPY, ID_EDIT_SELECT_ALL, 0, ID_EDIT_ADD_BOOKMARK,
                                                  ID_EDIT_ADD_NOTE, 0, ID_EDIT_FIND, ID_EDIT_FIND_BAR,
                                                  ID_EDIT_FIND_NEXT});
    QMenu* view = build(QStringLiteral("&View"), {ID_VIEW_BACK, ID_VIEW_FORWARD, 0, ID_VIEW_WHOLE_PAGE});
    QMenu* flowed = view->addMenu(QStringLiteral("F&lowed"));
    // Walks the ids by number, so it depends on the Flowed ids being consecutive in the id list.
    for (int id = ID_FLOWED_SMALLEST; id <= ID_FLOWED_LARGEST; ++id)
        flowed->addAction(Action(id));
    view->addAction(Action(ID_VIEW_ZOOM));
    QMenu* levels = view->addMenu(QStringLiteral("Zoom &Levels"));
    for (int id = ID_ZOOM_FIRST; id <= ID_ZOOM_LAST; ++id)
        levels->addAction(Action(id));
    for (int id : {0, ID_VIEW_PREV_PAGE, ID_VIEW_NEXT_PAGE, ID_VIEW_GOTO_PAGE, 0, ID_VIEW_BOOKMARKS, ID_VIEW_COMMENTS,
                   0, ID_VIEW_FULL_SCREEN, ID_VIEW_ROTATED, 0, ID_TOOLBAR_ADVANCED}) {
        if (id == 0)
            view->addSeparator();
        else
            view->addAction(Action(id));
    }
    QMenu* tools = build(LoadStringRes(IDS_TOOLS), {ID_TOOL_HAND, ID_TOOL_ZOOM, ID_TOOL_SELECT, ID_TOOL_HIGHLIGHTER, 0,
                                                    ID_TOOL_HIGHLIGHTER_COLOR, 0, ID_TOOLS_OPTIONS});
    // These five menus replace the list's set in ShowMenus(true).
    m_documentMenus = {file, edit, view, tools, help};

    // The view's context menu: the document's own File, Edit, View and Tools.
    m_contextMenu = new QMenu(this);
    for (QMenu* m : {file, edit, view, tools})
        m_contextMenu->addMenu(m);
    connect(m_contextMenu, &QMenu::aboutToShow, this, [this] { UpdateAllCommandActions(); });
}

// Creates the two bars, the zoom field, the tool selector and the page field, and puts the
// Advanced Toolbar on a row above the main bar.
void CWndMain::BuildToolBars() {
    m_mainBar = new QToolBar(QStringLiteral("Main Toolbar"), this);
    m_mainBar->setObjectName(QStringLiteral("MainToolBar"));
    m_mainBar->setMovable(false);
    m_mainBar->setIconSize(QSize(22, 22));
    m_mainBar->addAction(Action(ID_VIEW_BACK));
    m_mainBar->addAction(Action(ID_VIEW_FORWARD));
    m_mainBar->addSeparator();
    m_mainBar->addAction(Action(ID_VIEW_WHOLE_PAGE));
    m_mainBar->addAction(Action(ID_VIEW_FLOWED));

    // The zoom field: the zoom in force; its list holds the fifteen levels.
    m_zoomField = new QComboBox(m_mainBar);
    m_zoomField->setObjectName(QStringLiteral("ZoomField"));
    m_zoomField->setEditable(true);
    m_zoomField->setInsertPolicy(QComboBox::NoInsert);
    m_zoomField->setToolTip(LoadStringRes(IDS_TIP_ZOOM));
    // Room for about five characters.
    m_zoomField->setMinimumContentsLength(5);
    for (int16_t level : CViewMain::zoomLevels)
        m_zoomField->addItem(FormatText(QStringLiteral("%d%%"), {int(level)}));
    m_zoomField->setMaxVisibleItems(int(CViewMain::zoomLevels.size()));
    // The items were added in the order of zoomLevels, so item index i maps to the action
    // ID_ZOOM_FIRST + i; the range check drops -1 and any index past the list.
    connect(m_zoomField, qOverload<int>(&QComboBox::activated), this, [this](int index) {
        if (index >= 0 && index < int(CViewMain::zoomLevels.size()))
            ExecuteCommand(ID_ZOOM_FIRST + index);
    });
    // Enter is the field's own (the combo box would look the text up in its
    // list first); typed text is never completed to a level.
    m_zoomField->setCompleter(nullptr);
    // Keys reach the combo box first (it passes them on to its line edit
    // directly), so both are watched.
    m_zoomField->installEventFilter(this);
    // Both filters lead to eventFilter, which takes Return and Enter.
    m_zoomField->lineEdit()->installEventFilter(this);
    m_mainBar->addWidget(m_zoomField);

    // The tool selector: shows the current tool, pops up the tools.
    m_toolButton = new QToolButton(m_mainBar);
    m_toolButton->setObjectName(QStringLiteral("ToolSelector"));
    // InstantPopup opens the menu on any click; the button has no action of its own.
    m_toolButton->setPopupMode(QToolButton::InstantPopup);
    m_toolButton->setToolTip(LoadStringRes(IDS_TOOLS));
    auto* toolMenu = new QMenu(m_toolButton);
    for (int id : {ID_TOOL_HAND, ID_TOOL_ZOOM, ID_TOOL_SELECT, ID_TOOL_HIGHLIGHTER})
        toolMenu->addAction(Action(id));
    toolMenu->addSeparator();
    toolMenu->addAction(Action(ID_TOOL_HIGHLIGHTER_COLOR));
    connect(toolMenu, &QMenu::aboutToShow, this, [this] { UpdateAllCommandActions(); });
    m_toolButton->setMenu(toolMenu);
    // Starts with the hand's icon; RefreshViewState later follows the tool in force.
    m_toolButton->setIcon(Action(ID_TOOL_HAND)->icon());
    m_mainBar->addWidget(m_toolButton);
    m_mainBar->addSeparator();

    m_mainBar->addAction(Action(ID_VIEW_PREV_PAGE));
    m_pageField = new QLineEdit(m_mainBar);
    m_pageField->setObjectName(QStringLiteral("PageField"));
    m_pageField->setToolTip(LoadStringRes(IDS_TIP_PAGE));
    m_pageField->setAlignment(Qt::AlignCenter);
    // Wide enough for five digits plus 16 pixels of padding.
    m_pageField->setMaximumWidth(m_pageField->fontMetrics().horizontalAdvance(QStringLiteral("00000")) + 16);
    // The validator keeps the text to integers from 1 to 65535; the check against the real page
    // count happens in ApplyPageField.
    m_pageField->setValidator(new QIntValidator(1, 65535, m_pageField));
    // QLineEdit emits returnPressed only for text the validator accepts, so an empty field never
    // gets here.
    connect(m_pageField, &QLineEdit::returnPressed, this, [this] { ApplyPageField(); });
    m_mainBar->addWidget(m_pageField);
    m_mainBar->addAction(Action(ID_VIEW_NEXT_PAGE));
    m_mainBar->addSeparator();
    m_mainBar->addAction(Action(ID_TOOLBAR_ADVANCED));

    m_advancedBar = new QToolBar(LoadStringRes(IDS_TIP_ADVANCED), this);
    m_advancedBar->setObjectName(QStringLiteral("AdvancedToolBar"));
    m_advancedBar->setMovable(false);
    m_advancedBar->setIconSize(QSize(22, 22));
    for (int id : {ID_EDIT_FIND, ID_EDIT_FIND_NEXT, 0, ID_VIEW_BOOKMARKS, ID_EDIT_ADD_BOOKMARK, 0, ID_VIEW_COMMENTS,
                   ID_EDIT_ADD_NOTE, 0, ID_VIEW_ROTATED}) {
        if (id == 0)
            m_advancedBar->addSeparator();
        else
            m_advancedBar->addAction(Action(id));
    }
    // The Advanced Toolbar on a row of its own directly above the main bar,
    // so that neither has to fold items away in a narrow window.
    addToolBar(Qt::TopToolBarArea, m_advancedBar);
    // The break starts a new row, so the main bar lies under the Advanced Toolbar.
    addToolBarBreak(Qt::TopToolBarArea);
    addToolBar(Qt::TopToolBarArea, m_mainBar);
    // Both bars are the program's own: no hiding them from a context menu.
    m_mainBar->toggleViewAction()->setVisible(false);
    m_advancedBar->toggleViewAction()->setVisible(false);
    setContextMenuPolicy(Qt::NoContextMenu);
    // Hidden at start; SetActiveView shows it when the setting asks for it.
    ShowAdvancedBar(false);
}

// Permanent widgets sit at the right and are not covered by temporary status messages.
void CWndMain::BuildStatusBar() {
    m_statusPage = new QLabel(this);
    m_statusZoom = new QLabel(this);
    statusBar()->addPermanentWidget(m_statusPage);
    statusBar()->addPermanentWidget(m_statusZoom);
}

QString CWndMain::StatusPageText() const {
    return m_statusPage->text();
}

QString CWndMain::StatusZoomText() const {
    return m_statusZoom->text();
}

// A request to show is ignored while no CViewMain is active.
void CWndMain::ShowAdvancedBar(bool on) {
    // Only with a document: its commands act on one.
    m_advancedBar->setVisible(on && ActiveViewMain() != nullptr);
}

// Runs on each viewStateChanged of the active view and after the zoom and page fields are applied.
// With no loaded document the main bar is disabled and every field is emptied. Otherwise, for
// pageIndex 0 of 12 the status reads "Page 1 of 12". A field that has the focus is left alone so
// that typing in it is not overwritten.
void CWndMain::RefreshViewState() {
    CViewMain* view = ActiveViewMain();
    CDocMain* doc = view ? view->GetDocMain() : nullptr;
    const bool open = doc && doc->document;
    m_mainBar->setEnabled(open);
    if (!open) {
        m_statusPage->clear();
        m_statusZoom->clear();
        m_pageField->clear();
        m_zoomField->setEditText(QString());
        return;
    }
    const int page = doc->pageIndex + 1, count = doc->PageCount();
    m_statusPage->setText(QStringLiteral("Page %1 of %2").arg(page).arg(count));
    const int zoom = view->EffectiveZoomPercent();
    // A percent of zero or less gives empty zoom text.
    const QString zoomText = zoom > 0 ? FormatText(QStringLiteral("%d%%"), {zoom}) : QString();
    m_statusZoom->setText(zoomText);
    if (!m_zoomField->lineEdit()->hasFocus())
        m_zoomField->setEditText(zoomText);
    if (!m_pageField->hasFocus())
        m_pageField->setText(QString::number(page));
    // The tool selector shows the tool in force.
    for (int id : {ID_TOOL_HAND, ID_TOOL_ZOOM, ID_TOOL_SELECT, ID_TOOL_HIGHLIGHTER})
        if (Action(id)->isChecked())
            m_toolButton->setIcon(Action(id)->icon());
    // The Go To Page bar is kept at the same page and count as the status bar.
    m_goToBar->Follow(page, count);
}

// Return and Enter in the combo box or its line edit are taken here and not passed on, so the
// combo box never looks the text up in its list itself; every other event goes to the base class.
bool CWndMain::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == m_zoomField || watched == m_zoomField->lineEdit()) && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            ApplyZoomField();
            return true;
        }
    }
    return CFrameWnd::eventFilter(watched, event);
}

// A zero from ParseZoomPercent means no usable zoom and becomes 100, as does a missing field.
int CWndMain::TypedZoomPercent() const {
    const int percent = m_zoomField ? ParseZoomPercent(m_zoomField->currentText()) : 0;
    return percent ? percent : 100;
}

// Without an active view the typed text is ignored. The focus moves to the view before
// RefreshViewState because the refresh skips a focused field and would otherwise leave the typed
// text in place of the applied zoom.
void CWndMain::ApplyZoomField() {
    CViewMain* view = ActiveViewMain();
    if (!view)
        return;
    const int percent = ParseZoomPercent(m_zoomField->currentText());
    // Unusable text: a beep, then the status bar's zoom, which is the zoom in force, comes back
    // selected so it can be typed over.
    if (percent == 0) {
        // Refused: the field shows the zoom in force again.
        QApplication::beep();
        m_zoomField->setEditText(m_statusZoom->text());
        m_zoomField->lineEdit()->selectAll();
        return;
    }
    view->SetZoomFromBox(percent);
    view->setFocus();
    RefreshViewState();
}

// The typed number is one-based; with a 5-page document "7" is refused with a beep and the current
// page is put back selected, while "3" goes to GoToPage(2). Focus moves to the view first so the
// refresh below rewrites the field.
void CWndMain::ApplyPageField() {
    CViewMain* view = ActiveViewMain();
    CDocMain* doc = view ? view->GetDocMain() : nullptr;
    if (!doc || !doc->document)
        return;
    const int n = LeadingInt(m_pageField->text());
    if (n < 1 || n > doc->PageCount()) {
        QApplication::beep();
        m_pageField->setText(QString::number(doc->pageIndex + 1));
        m_pageField->selectAll();
        return;
    }
    view->setFocus();
    view->GoToPage(n - 1);
    RefreshViewState();
}

// The menus are parented to the window, so clearing the bar only removes them from it and they are
// reused on the next switch.
void CWndMain::ShowMenus(bool documentMenus) {
    menuBar()->clear();
    for (QMenu* m : documentMenus ? m_documentMenus : m_listMenus)
        menuBar()->addMenu(m);
}

// The list becomes one page of the stack; each folder change is stored in AppSettings.Folder.
void CWndMain::AttachDocList(CCeDocList* list) {
    m_docList = list;
    m_stack->addWidget(list);
    // The list's folder is the one the next start opens.
    connect(list, &CCeDocList::folderChanged, this, [](const QString& folder) { AppSettings.Folder = folder; });
}

// Without an attached list this does nothing. Otherwise the list page is shown with the list's
// menus and the plain title, the bars tied to a document are hidden, and command states are
// refreshed.
void CWndMain::ShowDocList() {
    if (!m_docList)
        return;
    m_stack->setCurrentWidget(m_docList);
    ShowMenus(false);
    setWindowTitle(LoadStringRes(IDS_APP_NAME));
    m_goToBar->hide();
    m_findBar->hide();
    ShowAdvancedBar(false);
    RefreshViewState();
    m_docList->setFocus();
    UpdateAllCommandActions();
}

// False when no list is attached or when another page of the stack is current.
bool CWndMain::IsDocListShown() const {
    return m_docList && m_stack->currentWidget() == m_docList;
}

// The view becomes the current page of the stack and takes the keyboard.
void CWndMain::PlaceView(CScrollView* view) {
    m_stack->addWidget(view);
    m_stack->setCurrentWidget(view);
    view->setFocus();
}

// The base class runs first so that ActiveViewMain already returns this view when ShowAdvancedBar
// checks it. A null view changes nothing more. An activated view's document also goes to the top
// of the recent list and into the title as "title - application name".
void CWndMain::SetActiveView(CScrollView* view) {
    CFrameWnd::SetActiveView(view);
    if (!view)
        return;
    ShowMenus(true);
    ShowAdvancedBar(AppSettings.AdvancedBar != 0);
    if (auto* v = qobject_cast<CViewMain*>(view)) {
        connect(v, &CViewMain::viewStateChanged, this, [this] { RefreshViewState(); });
        AttachAnnotationPanels(this, v);
    }
    if (CDocument* doc = view->GetDocument()) {
        setWindowTitle(doc->GetTitle() + QStringLiteral(" - ") + LoadStringRes(IDS_APP_NAME));
        AddRecentDocument(doc->GetPathName());
    }
}

// The panels are detached by passing null, and the view leaves the stack; the find bar and the Go
// To Page bar are hidden because they act on it.
void CWndMain::OnViewRemoved(CScrollView* view) {
    CFrameWnd::OnViewRemoved(view);
    AttachAnnotationPanels(this, nullptr);
    m_stack->removeWidget(view);
    m_goToBar->hide();
    m_findBar->hide();
}

// ---- window placement ----------------------------------------------------------------

void CWndMain::PlaceOnScreen() {
    // Without an application object the remembered geometry is skipped and the computed size is
    // used.
    CWinApp* app = AfxGetApp();
    QScreen* screen = QGuiApplication::primaryScreen();
    // With no primary screen an 800 by 600 area at the origin is assumed.
    const QRect avail = screen ? screen->availableGeometry() : QRect(0, 0, 800, 600);
    if (app) {
        const QByteArray saved = app->GetProfileBinary(kSettingsSection, QString::fromLatin1(kGeometryEntry));
        // A remembered place that no screen holds any more (a screen gone,
        // a smaller one, a larger scale) is not used.
        if (!saved.isEmpty() && restoreGeometry(saved)) {
            // The restored frame counts only if one screen's available area holds the whole of it;
            // else the default below replaces it.
            for (QScreen* s : QGuiApplication::screens())
                if (s->availableGeometry().contains(geometry()))
                    return;
        }
    }
    // The frame's decorations are not known before it is shown: leave room
    // for a title bar.
    const int titleRoom = 40;
    // With 1040 pixels of available height the window is 1000 tall and max(640, 800) = 800 wide,
    // capped at the screen width, centred across and 40 pixels below the top; a tiny screen still
    // gets at least 200 pixels of height.
    const int h = std::max(200, avail.height() - titleRoom);
    const int w = std::min(avail.width(), std::max(640, h * 4 / 5));
    setGeometry(QRect(avail.left() + (avail.width() - w) / 2, avail.top() + titleRoom, w, h));
}

// Geometry is not saved in full screen, so the next start does not come back at the full-screen
// size.
void CWndMain::closeEvent(QCloseEvent* event) {
    if (CWinApp* app = AfxGetApp())
        if (!isFullScreen())
            app->WriteProfileBinary(kSettingsSection, QString::fromLatin1(kGeometryEntry), saveGeometry());
    CFrameWnd::closeEvent(event);
}

// ---- dropped files and recent documents ----------------------------------------------------

namespace {

// Returns the local path of the first URL whose name ends in .tvl in any letter case; other URLs
// are ignored, and the result is empty when none matches or the data is null.
QString DroppedDocument(const QMimeData* data) {
    if (!data || !data->hasUrls())
        return {};
    for (const QUrl& url : data->urls())
        if (url.isLocalFile() && url.toLocalFile().endsWith(QLatin1String(".tvl"), Qt::CaseInsensitive))
            return url.toLocalFile();
    return {};
}

}  // namespace

// A drag with no such document is not accepted, so the cursor shows it cannot be dropped.
void CWndMain::dragEnterEvent(QDragEnterEvent* event) {
    if (!DroppedDocument(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

// The opening is queued so it runs after the drop returns; a missing file is reported instead of
// opened, and the path is made absolute first.
void CWndMain::dropEvent(QDropEvent* event) {
    const QString path = DroppedDocument(event->mimeData());
    if (path.isEmpty())
        return;
    event->acceptProposedAction();
    // After the drop has finished: opening may ask questions.
    QMetaObject::invokeMethod(
        this,
        [path] {
            if (CAppMain* app = AppMain())
                if (app->FileExistsOrReport(path))
                    app->OpenDocumentFile(QFileInfo(path).absoluteFilePath());
        },
        Qt::QueuedConnection);
}

// A path already in the list moves to the front instead of appearing twice: adding b to [a, b, c]
// gives [b, a, c]. Paths are compared as exact strings.
void CWndMain::AddRecentDocument(const QString& path) {
    CWinApp* app = AfxGetApp();
    if (!app || path.isEmpty())
        return;
    QStringList list = RecentDocuments();
    list.removeAll(path);
    list.prepend(path);
    while (list.size() > kRecentMax)
        list.removeLast();
    app->Profile().setValue(kSettingsSection + QLatin1Char('/') + QLatin1String(kRecentEntry), list);
}

// Trimmed on read too, so a longer list in the profile never shows more than kRecentMax entries.
QStringList CWndMain::RecentDocuments() {
    CWinApp* app = AfxGetApp();
    if (!app)
        return {};
    QStringList list =
        app->Profile().value(kSettingsSection + QLatin1Char('/') + QLatin1String(kRecentEntry)).toStringList();
    while (list.size() > kRecentMax)
        list.removeLast();
    return list;
}

// Entries are numbered from 1 with that digit as the mnemonic, e.g. "&1 report.tvl". Each item
// opens the path as stored, after checking that the file exists.
void CWndMain::FillRecentMenu() {
    m_recentMenu->clear();
    const QStringList list = RecentDocuments();
    int n = 0;
    for (const QString& path : list) {
        ++n;
        // The name is text, never markup or a mnemonic.
        QString name = QFileInfo(path).fileName();
        // Doubling & keeps a name like "A&B.tvl" shown literally instead of turning B into a
        // mnemonic.
        name.replace(QLatin1Char('&'), QLatin1String("&&"));
        QAction* a = m_recentMenu->addAction(QStringLiteral("&%1 %2").arg(n).arg(name));
        a->setToolTip(QDir::toNativeSeparators(path));
        a->setStatusTip(QDir::toNativeSeparators(path));
        connect(a, &QAction::triggered, this, [path] {
            if (CAppMain* app = AppMain())
                if (app->FileExistsOrReport(path))
                    app->OpenDocumentFile(path);
        });
    }
    // An empty list gets one disabled placeholder entry, so the submenu is never empty.
    if (list.isEmpty())
        m_recentMenu->addAction(QStringLiteral("(none)"))->setEnabled(false);
}

// The data locations are tried first, then the share folder beside the program and the two samples
// folders. The first candidate that is a regular file wins, returned as a canonical path with ".."
// and links resolved; with none, the result is empty.
QString CWndMain::HandbookPath() {
    // Installed beside the program's data, or in the build tree's samples.
    const QString dir = QCoreApplication::applicationDirPath();
    QStringList candidates = QStandardPaths::locateAll(QStandardPaths::GenericDataLocation,
                                                       QStringLiteral("tavinel/handbook.tvl"));
    candidates << dir + QStringLiteral("/../share/tavinel/handbook.tvl")
               << dir + QStringLiteral("/../samples/handbook.tvl") << dir + QStringLiteral("/samples/handbook.tvl");
    for (const QString& c : candidates)
        if (QFileInfo(c).isFile())
            return QFileInfo(c).canonicalFilePath();
    return {};
}
