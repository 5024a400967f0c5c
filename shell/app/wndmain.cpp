// The main window; see wndmain.h.
#include "app/wndmain.h"

#include "app/doclist.h"
#include "app/resource.h"
#include "app/settings.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QStackedWidget>

namespace {

// One menu item: a command id and its text; id 0 is a separator.
struct MenuItem {
    int id;
    const char* text;
    const char* shortcut;
};

}  // namespace

CWndMain::CWndMain() {
    setObjectName(QStringLiteral("Tavinel"));
    setWindowTitle(LoadStringRes(IDS_APP_NAME));
    m_stack = new QStackedWidget(this);
    setCentralWidget(m_stack);
    resize(800, 900);
    BuildMenus();
    ShowMenus(false);

    OnCommand(ID_DOCLIST_REFRESH, [this] {
        if (m_docList) {
            CWaitCursor wait;
            m_docList->Refresh();
        }
    });
    // The title bar's OK: an open document's view closes it; here nothing.
    OnCommand(ID_TITLE_OK, [] {});
}

CWndMain::~CWndMain() = default;

void CWndMain::BuildMenus() {
    auto build = [this](const QString& title, std::initializer_list<MenuItem> items) {
        auto* menu = new QMenu(title, this);
        for (const MenuItem& item : items) {
            if (item.id == 0) {
                menu->addSeparator();
                continue;
            }
            // The key is only shown; the frame's accelerators carry it, so
            // that the same key never sits on two live actions.
            QString text = QString::fromUtf8(item.text);
            if (item.shortcut)
                text += QLatin1Char('\t') + QString::fromLatin1(item.shortcut);
            CreateCommandAction(item.id, text, menu);
        }
        return menu;
    };
    // The document list's menu.
    m_listMenus.append(build(LoadStringRes(IDS_TOOLS), {{ID_DOCLIST_REFRESH, "Refresh", "F5"},
                                                      {ID_TOOLS_OPTIONS, "Options...", nullptr},
                                                      {0, nullptr, nullptr},
                                                      {ID_APP_ABOUT, "About Tavinel", nullptr},
                                                      {0, nullptr, nullptr},
                                                      {ID_FILE_OPEN, "Open...", "Ctrl+O"},
                                                      {ID_APP_EXIT, "Exit", "Ctrl+Q"}}));
    // The document's menu.
    m_documentMenus.append(build(QStringLiteral("File"), {{ID_FILE_SAVE, "Save", "Ctrl+S"},
                                                          {ID_FILE_PRINT, "Print...", "Ctrl+P"},
                                                          {ID_FILE_CLOSE, "Close", "Ctrl+W"},
                                                          {0, nullptr, nullptr},
                                                          {ID_APP_ABOUT, "About Tavinel", nullptr},
                                                          {0, nullptr, nullptr},
                                                          {ID_FILE_OPEN, "Open...", "Ctrl+O"},
                                                          {ID_APP_EXIT, "Exit", "Ctrl+Q"}}));
    m_documentMenus.append(build(QStringLiteral("Edit"), {{ID_EDIT_UNDO, "Undo", "Ctrl+Z"},
                                                          {ID_EDIT_COPY, "Copy", "Ctrl+C"},
                                                          {ID_EDIT_SELECT_ALL, "Select All", "Ctrl+A"},
                                                          {0, nullptr, nullptr},
                                                          {ID_EDIT_ADD_BOOKMARK, "Add Bookmark...", nullptr},
                                                          {ID_EDIT_ADD_NOTE, "Add Note...", nullptr},
                                                          {0, nullptr, nullptr},
                                                          {ID_EDIT_FIND, "Find...", "Ctrl+F"},
                                                          {ID_EDIT_FIND_NEXT, "Find Next", "F3"}}));
    QMenu* view = build(QStringLiteral("View"), {{ID_VIEW_BACK, "Back", "Alt+Left"},
                                                 {ID_VIEW_FORWARD, "Forward", "Alt+Right"},
                                                 {0, nullptr, nullptr},
                                                 {ID_VIEW_WHOLE_PAGE, "Whole Page", "Ctrl+1"}});
    QMenu* flowed = view->addMenu(QStringLiteral("Flowed"));
    CreateCommandAction(ID_VIEW_FLOWED, QStringLiteral("Flowed\tCtrl+2"), flowed);
    flowed->addSeparator();
    static const MenuItem sizes[] = {{ID_FLOWED_SMALLEST, "Smallest", nullptr},
                                     {ID_FLOWED_SMALLER, "Smaller", nullptr},
                                     {ID_FLOWED_MEDIUM, "Medium", nullptr},
                                     {ID_FLOWED_LARGER, "Larger", nullptr},
                                     {ID_FLOWED_LARGEST, "Largest", nullptr}};
    for (const MenuItem& item : sizes)
        CreateCommandAction(item.id, QString::fromUtf8(item.text), flowed);
    CreateCommandAction(ID_VIEW_ZOOM, QStringLiteral("Zoom...\tCtrl+3"), view);
    view->addSeparator();
    CreateCommandAction(ID_VIEW_GOTO_PAGE, QStringLiteral("Go To Page...\tCtrl+G"), view);
    view->addSeparator();
    CreateCommandAction(ID_VIEW_BOOKMARKS, QStringLiteral("Bookmarks"), view);
    CreateCommandAction(ID_VIEW_COMMENTS, QStringLiteral("Comments"), view);
    view->addSeparator();
    CreateCommandAction(ID_VIEW_FULL_SCREEN, QStringLiteral("Full Screen\tF11"), view);
    CreateCommandAction(ID_VIEW_ROTATED, QStringLiteral("Rotated"), view);
    m_documentMenus.append(view);
    m_documentMenus.append(build(LoadStringRes(IDS_TOOLS), {{ID_TOOL_HAND, "Hand", nullptr},
                                                          {ID_TOOL_ZOOM, "Zoom", nullptr},
                                                          {ID_TOOL_SELECT, "Select Text", nullptr},
                                                          {ID_TOOL_HIGHLIGHTER, "Highlighter", nullptr},
                                                          {0, nullptr, nullptr},
                                                          {ID_TOOL_HIGHLIGHTER_COLOR, "Highlighter Color...", nullptr}}));
    // Accelerators: the handheld's table and the usual desktop keys. They
    // route like any command, so a key without a handler does nothing.
    static const MenuItem keys[] = {
        {ID_VIEW_WHOLE_PAGE, "", "Ctrl+1"}, {ID_VIEW_FLOWED, "", "Ctrl+2"},
        {ID_VIEW_ZOOM, "", "Ctrl+3"},       {ID_FILE_OPEN, "", "Ctrl+O"},
        {ID_APP_EXIT, "", "Ctrl+Q"},        {ID_FILE_CLOSE, "", "Ctrl+W"},
        {ID_FILE_SAVE, "", "Ctrl+S"},       {ID_FILE_PRINT, "", "Ctrl+P"},
        {ID_EDIT_UNDO, "", "Ctrl+Z"},       {ID_EDIT_COPY, "", "Ctrl+C"},
        {ID_EDIT_SELECT_ALL, "", "Ctrl+A"}, {ID_EDIT_FIND, "", "Ctrl+F"},
        {ID_EDIT_FIND_NEXT, "", "F3"},      {ID_VIEW_BACK, "", "Alt+Left"},
        {ID_VIEW_FORWARD, "", "Alt+Right"}, {ID_VIEW_GOTO_PAGE, "", "Ctrl+G"},
        {ID_VIEW_FULL_SCREEN, "", "F11"},   {ID_DOCLIST_REFRESH, "", "F5"},
    };
    for (const MenuItem& key : keys) {
        // A key runs its command only while the command is enabled.
        auto* a = new QAction(this);
        a->setShortcut(QKeySequence(QString::fromLatin1(key.shortcut)));
        const int id = key.id;
        connect(a, &QAction::triggered, this, [this, id] {
            CCmdUI ui(id);
            UpdateCmdUI(ui);
            if (ui.m_enabled)
                ExecuteCommand(id);
        });
        addAction(a);
    }
}

void CWndMain::ShowMenus(bool documentMenus) {
    menuBar()->clear();
    for (QMenu* m : documentMenus ? m_documentMenus : m_listMenus)
        menuBar()->addMenu(m);
}

void CWndMain::AttachDocList(CCeDocList* list) {
    m_docList = list;
    m_stack->addWidget(list);
    // The list's folder is the one the next start opens.
    connect(list, &CCeDocList::folderChanged, this, [](const QString& folder) { AppSettings.Folder = folder; });
}

void CWndMain::ShowDocList() {
    if (!m_docList)
        return;
    m_stack->setCurrentWidget(m_docList);
    ShowMenus(false);
    setWindowTitle(LoadStringRes(IDS_APP_NAME));
    m_docList->setFocus();
    UpdateAllCommandActions();
}

bool CWndMain::IsDocListShown() const {
    return m_docList && m_stack->currentWidget() == m_docList;
}

void CWndMain::PlaceView(CScrollView* view) {
    m_stack->addWidget(view);
    m_stack->setCurrentWidget(view);
    view->setFocus();
}

void CWndMain::SetActiveView(CScrollView* view) {
    CFrameWnd::SetActiveView(view);
    if (!view)
        return;
    ShowMenus(true);
    if (CDocument* doc = view->GetDocument())
        setWindowTitle(doc->GetTitle() + QStringLiteral(" - ") + LoadStringRes(IDS_APP_NAME));
}

void CWndMain::OnViewRemoved(CScrollView* view) {
    CFrameWnd::OnViewRemoved(view);
    m_stack->removeWidget(view);
}
