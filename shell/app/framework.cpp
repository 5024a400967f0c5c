// The application framework over Qt 6 Widgets; see framework.h.
#include "app/framework.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QThread>
#include <QToolBar>

#include <algorithm>
#include <chrono>

// ---- command targets -----------------------------------------------------

CCmdTarget::~CCmdTarget() = default;

// Wraps the no-argument handler into the range-handler shape and registers it as a one-id range
// with no update handler.
void CCmdTarget::OnCommand(int id, std::function<void()> handler) {
    m_entries.push_back({id, id, [h = std::move(handler)](int) { h(); }, nullptr});
}

// The handler receives the id that matched: with first 100 and last 109, command 104 calls
// handler(104).
void CCmdTarget::OnCommandRange(int first, int last, std::function<void(int)> handler) {
    m_entries.push_back({first, last, std::move(handler), nullptr});
}

// An update-only entry has no run handler, so in the Probe phase it does not count as handling the
// command.
void CCmdTarget::OnUpdateCommand(int id, std::function<void(CCmdUI&)> handler) {
    m_entries.push_back({id, id, nullptr, std::move(handler)});
}

void CCmdTarget::OnUpdateCommandRange(int first, int last, std::function<void(CCmdUI&)> handler) {
    m_entries.push_back({first, last, nullptr, std::move(handler)});
}

// Entries are scanned in registration order and the first entry whose inclusive range holds id and
// which has a handler for the phase wins, so an earlier duplicate shadows a later one. An entry
// lacking that phase's handler is skipped, which lets an update-only entry and a run-only entry
// for the same id sit side by side. Probe runs nothing and only answers whether an Execute handler
// exists.
bool CCmdTarget::DispatchOwn(int id, CmdPhase phase, CCmdUI* ui) {
    for (const Entry& e : m_entries) {
        if (id < e.first || id > e.last)
            continue;
        switch (phase) {
        case CmdPhase::Execute:
            if (e.run) {
                // Copy: the handler may re-register or destroy its target.
                auto run = e.run;
                run(id);
                return true;
            }
            break;
        case CmdPhase::Update:
            if (e.update && ui) {
                e.update(*ui);
                return true;
            }
            break;
        case CmdPhase::Probe:
            if (e.run)
                return true;
            break;
        }
    }
    return false;
}

// The plain target consults only its own entries; derived targets chain further along the route.
bool CCmdTarget::OnCmdMsg(int id, CmdPhase phase, CCmdUI* ui) {
    return DispatchOwn(id, phase, ui);
}

// ---- application ---------------------------------------------------------

static CWinApp* g_app = nullptr;

CWinApp* AfxGetApp() { return g_app; }
// Null before any application object exists, after it is destroyed, or while no frame has been
// registered as main window.
CFrameWnd* AfxGetMainWnd() { return g_app ? g_app->m_pMainWnd : nullptr; }

// An empty name falls back to a string resource; the last application constructed becomes the
// global one.
CWinApp::CWinApp(const QString& appName)
    : m_pszAppName(appName.isEmpty() ? LoadStringRes(57344) : appName) {
    g_app = this;
}

CWinApp::~CWinApp() {
    // Documents and views go before the frame that shows them.
    m_templates.clear();
    // The global is cleared only if it still points at this object, so a newer application's
    // registration survives.
    if (g_app == this)
        g_app = nullptr;
}

// Dropping the store makes the next Profile() call reopen it under the new company name; a store
// opened from an INI file is kept.
void CWinApp::SetRegistryKey(const QString& company) {
    m_company = company;
    if (!m_profileFromFile)
        m_profile.reset();
}

// The INI file wins over the native store, and the flag stops a later SetRegistryKey from
// discarding it.
void CWinApp::SetProfileFile(const QString& path) {
    m_profile = std::make_unique<QSettings>(path, QSettings::IniFormat);
    m_profileFromFile = true;
}

// Opened lazily on first use, so SetRegistryKey or SetProfileFile must come before any profile
// read or write to take effect.
QSettings& CWinApp::Profile() {
    if (!m_profile)
        m_profile = std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                                m_company, m_pszAppName);
    return *m_profile;
}

// "Section/entry" makes each section a QSettings group.
static QString ProfileKey(const QString& section, const QString& entry) {
    return section + QLatin1Char('/') + entry;
}

// A missing or unparseable value yields defaultValue. A hand-written "0x0000FFFF" fails the
// decimal parse and the hex branch turns it into 65535.
int CWinApp::GetProfileInt(const QString& section, const QString& entry, int defaultValue) {
    QVariant v = Profile().value(ProfileKey(section, entry));
    if (!v.isValid())
        return defaultValue;
    bool ok = false;
    qlonglong n = v.toLongLong(&ok);
    if (!ok) {
        // Hexadecimal as a user may write it by hand ("0x0000FFFF").
        QString s = v.toString().trimmed();
        if (s.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
            n = s.mid(2).toLongLong(&ok, 16);
    }
    if (!ok)
        return defaultValue;
    // The value is a 32-bit word: wider numbers keep their low 32 bits.
    return int32_t(uint32_t(uint64_t(n)));
}

QString CWinApp::GetProfileString(const QString& section, const QString& entry,
                                  const QString& defaultValue) {
    QVariant v = Profile().value(ProfileKey(section, entry));
    // Values that cannot become text give the default, not an empty string.
    if (!v.isValid() || !v.canConvert<QString>())
        return defaultValue;
    return v.toString();
}

QByteArray CWinApp::GetProfileBinary(const QString& section, const QString& entry) {
    QVariant v = Profile().value(ProfileKey(section, entry));
    // Only values stored as byte arrays count; anything else returns an empty array, the same as a
    // stored empty one.
    if (!v.isValid() || v.typeId() != QMetaType::QByteArray)
        return {};
    return v.toByteArray();
}

void CWinApp::WriteProfileInt(const QString& section, const QString& entry, int value) {
    // Writes go through Profile(), which opens the store if nothing has read it yet.
    Profile().setValue(ProfileKey(section, entry), value);
}

void CWinApp::WriteProfileString(const QString& section, const QString& entry,
                                 const QString& value) {
    Profile().setValue(ProfileKey(section, entry), value);
}

void CWinApp::WriteProfileBinary(const QString& section, const QString& entry,
                                 const QByteArray& value) {
    Profile().setValue(ProfileKey(section, entry), value);
}

void CWinApp::AddDocTemplate(CDocTemplate* docTemplate) {
    // The list owns the template from here on and destroys it when cleared.
    m_templates.emplace_back(docTemplate);
}

CDocTemplate* CWinApp::FirstDocTemplate() const {
    return m_templates.empty() ? nullptr : m_templates.front().get();
}

CDocument* CWinApp::OpenDocumentFile(const QString& path) {
    CDocTemplate* t = FirstDocTemplate();
    // Only the first registered template opens files; null when none is registered or the open
    // fails.
    return t ? t->OpenDocumentFile(path) : nullptr;
}

bool CWinApp::SaveAllModified() {
    // Stops at the first template whose save is refused; later templates are not asked.
    for (auto& t : m_templates)
        if (!t->SaveAllModified())
            return false;
    return true;
}

void CWinApp::CloseAllDocuments(bool endSession) {
    for (auto& t : m_templates)
        t->CloseAllDocuments(endSession);
}

// A nesting counter: each BeginModalState needs one matching EndModalState.
void CWinApp::BeginModalState() { ++m_modalDepth; }

void CWinApp::EndModalState() {
    // Never drops below zero, and the end notice fires only when the outermost modal ends. The
    // queued call checks again because another modal may have started before it runs.
    if (m_modalDepth > 0 && --m_modalDepth == 0) {
        // Queued: the dialog's own clean-up finishes first.
        QMetaObject::invokeMethod(
            qApp, [] { if (g_app && !g_app->InModalState()) g_app->OnModalStateEnded(); },
            Qt::QueuedConnection);
    }
}

// Scoped pairing: the constructor begins a modal state and the destructor ends it, also when an
// exception unwinds.
CModalScope::CModalScope() {
    if (g_app)
        g_app->BeginModalState();
}

CModalScope::~CModalScope() {
    if (g_app)
        g_app->EndModalState();
}

// ---- documents -------------------------------------------------------------

CDocument::CDocument() = default;

CDocument::~CDocument() = default;

// The base open reads nothing from the path; it only empties the contents and marks them
// unchanged.
bool CDocument::OnOpenDocument(const QString&) {
    DeleteContents();
    SetModifiedFlag(false);
    return true;
}

// The base save writes nothing and only clears the modified flag.
bool CDocument::OnSaveDocument(const QString&) {
    SetModifiedFlag(false);
    return true;
}

// Saves to the current path, which stays empty for a document that was never opened from a file.
bool CDocument::DoFileSave() {
    return OnSaveDocument(GetPathName());
}

// True means the caller may go on: unmodified, No, or a successful Yes-save. Cancel, or a failed
// save, stops it.
bool CDocument::SaveModified() {
    if (!IsModified())
        return true;
    QString text = QStringLiteral("Save changes to %1?").arg(GetTitle());
    switch (AfxMessageBox(text, MB_YESNOCANCEL | MB_ICONEXCLAMATION)) {
    case IDCANCEL:
        return false;
    case IDYES:
        return DoFileSave();
    default:
        return true;
    }
}

void CDocument::SetPathName(const QString& path) {
    m_strPathName = path;
    int slash = path.lastIndexOf(QLatin1Char('/'));
    // The title is the text after the last '/': "docs/notes.txt" gives "notes.txt"; with no slash,
    // lastIndexOf gives -1 and the whole path becomes the title.
    m_strTitle = path.mid(slash + 1);
}

void CDocument::AddView(CScrollView* view) {
    // Links both ways: the document lists the view and the view points back at the document.
    m_views.push_back(view);
    view->m_pDocument = this;
}

void CDocument::RemoveView(CScrollView* view) {
    // Every occurrence of the view is removed, and its back pointer is cleared even if it was not
    // listed.
    m_views.erase(std::remove(m_views.begin(), m_views.end(), view), m_views.end());
    view->m_pDocument = nullptr;
}

void CDocument::UpdateAllViews(CScrollView* sender, intptr_t hint) {
    // The sender is skipped because it already shows its change; a null sender updates every view.
    for (CScrollView* v : m_views)
        if (v != sender)
            v->OnUpdate(sender, hint);
}

void CDocument::OnCloseDocument() {
    // The template and its keep-frame answer are read up front, before the document removes itself
    // from the template.
    CDocTemplate* docTemplate = m_pDocTemplate;
    const bool keepFrame = docTemplate && docTemplate->KeepFrameAfterClose();
    bool autoDelete = m_bAutoDelete;
    // Auto-delete is switched off while views are detached and restored once the loop is done.
    m_bAutoDelete = false;
    CFrameWnd* frame = nullptr;
    while (!m_views.empty()) {
        CScrollView* view = m_views.front();
        // The frame kept is that of the last view removed; it is the one closed below.
        frame = view->GetParentFrame();
        RemoveView(view);
        if (frame)
            frame->OnViewRemoved(view);
        // Later: a command of this very view may be what closes the document.
        view->hide();
        view->deleteLater();
    }
    m_bAutoDelete = autoDelete;
    DeleteContents();
    // Leaving the template before closing the frame means the frame's closeEvent, which closes
    // every document, no longer finds this one.
    if (docTemplate)
        docTemplate->RemoveDocument(this);
    if (!keepFrame && frame)
        frame->close();
    // After this delete no member may be touched, so it must stay the last step.
    if (m_bAutoDelete)
        delete this;
}

bool CDocument::OnCmdMsg(int id, CmdPhase phase, CCmdUI* ui) {
    // Route: the document's own handlers, then its template's.
    if (DispatchOwn(id, phase, ui))
        return true;
    return m_pDocTemplate && m_pDocTemplate->OnCmdMsg(id, phase, ui);
}

// ---- templates ---------------------------------------------------------------

CDocTemplate::CDocTemplate(int resourceId, DocumentFactory makeDocument, FrameFactory makeFrame,
                           ViewFactory makeView)
    : m_resourceId(resourceId),
      m_makeDocument(std::move(makeDocument)),
      m_makeFrame(std::move(makeFrame)),
      m_makeView(std::move(makeView)) {}

// Unlinks the document and detaches its views without deleting them, then deletes it directly:
// unlike OnCloseDocument, no frame is closed and no views are scheduled for deletion.
CDocTemplate::~CDocTemplate() {
    if (m_document) {
        CDocument* doc = m_document;
        m_document = nullptr;
        doc->m_pDocTemplate = nullptr;
        for (CScrollView* v : std::vector<CScrollView*>(doc->Views()))
            doc->RemoveView(v);
        doc->DeleteContents();
        delete doc;
    }
}

// One shared main frame: later calls return the registered frame, and only the first builds one
// through the factory and registers it.
CFrameWnd* CDocTemplate::CreateNewFrame() {
    CWinApp* app = AfxGetApp();
    if (app && app->m_pMainWnd)
        return app->m_pMainWnd;
    CFrameWnd* frame = m_makeFrame();
    if (app)
        app->m_pMainWnd = frame;
    return frame;
}

CDocument* CDocTemplate::OpenDocumentFile(const QString& path) {
    // The current document stays until the new one has opened: a file that
    // cannot be opened leaves the reader where they were.
    if (m_document && !m_document->SaveModified())
        return nullptr;
    // The frame exists before the document opens, so dialogs raised while opening have a main
    // window to sit on.
    CFrameWnd* frame = CreateNewFrame();
    CDocument* doc = m_makeDocument();
    doc->m_pDocTemplate = this;
    // An empty path makes a new document instead of opening a file.
    bool ok = path.isEmpty() ? doc->OnNewDocument() : doc->OnOpenDocument(path);
    // A failed open discards only the new document; the current one and its view stay as they
    // were.
    if (!ok) {
        doc->m_pDocTemplate = nullptr;
        doc->DeleteContents();
        delete doc;
        return nullptr;
    }
    // The flag is raised only while the previous document closes.
    if (m_document) {
        m_replacing = true;
        m_document->OnCloseDocument();  // clears m_document through RemoveDocument
        m_replacing = false;
    }
    m_document = doc;
    if (!path.isEmpty())
        doc->SetPathName(path);
    // The view is attached and placed before the opened hook and initial update, so both already
    // find it in the frame.
    CScrollView* view = m_makeView();
    doc->AddView(view);
    if (frame)
        frame->SetActiveView(view);
    OnDocumentOpened(doc);
    view->OnInitialUpdate();
    // Refreshes the command items, since the new view and document bring their own handlers.
    if (frame)
        frame->UpdateAllCommandActions();
    return doc;
}

// The end-session flag is ignored.
void CDocTemplate::CloseAllDocuments(bool) {
    if (m_document)
        m_document->OnCloseDocument();
}

bool CDocTemplate::SaveAllModified() {
    // True when there is no document to save.
    return !m_document || m_document->SaveModified();
}

void CDocTemplate::RemoveDocument(CDocument* document) {
    if (m_document == document)
        m_document = nullptr;
}

bool CDocTemplate::OnCmdMsg(int id, CmdPhase phase, CCmdUI* ui) {
    return DispatchOwn(id, phase, ui);
}

// ---- frame ---------------------------------------------------------------------

CFrameWnd::CFrameWnd(QWidget* parent) : QMainWindow(parent) {}

CFrameWnd::~CFrameWnd() {
    CWinApp* app = AfxGetApp();
    // Clearing the registration keeps AfxGetMainWnd from handing out a destroyed frame.
    if (app && app->m_pMainWnd == this)
        app->m_pMainWnd = nullptr;
}

bool CFrameWnd::OnCmdMsg(int id, CmdPhase phase, CCmdUI* ui) {
    return DispatchOwn(id, phase, ui);
}

// Route order: the active view (which passes on to its document and template), the frame's own
// handlers, then the application; the first to handle stops the walk. Probe and Update take the
// same route.
bool CFrameWnd::RouteCmdMsg(int id, CmdPhase phase, CCmdUI* ui) {
    if (CScrollView* view = m_activeView.data())
        if (view->OnCmdMsg(id, phase, ui))
            return true;
    if (OnCmdMsg(id, phase, ui))
        return true;
    CWinApp* app = AfxGetApp();
    return app && app->OnCmdMsg(id, phase, ui);
}

bool CFrameWnd::ExecuteCommand(int id) {
    // The command may destroy the frame, for example by closing it, so the refresh runs only if it
    // still exists.
    QPointer<CFrameWnd> self(this);
    bool handled = RouteCmdMsg(id, CmdPhase::Execute, nullptr);
    if (self)
        UpdateAllCommandActions();
    return handled;
}

void CFrameWnd::PostCommand(int id) {
    // Qt drops the queued call if the frame is destroyed before the event loop reaches it.
    QMetaObject::invokeMethod(this, [this, id] { ExecuteCommand(id); }, Qt::QueuedConnection);
}

// Without an update handler the item is enabled exactly when some target on the route would run
// it; with one, the handler alone decides.
void CFrameWnd::UpdateCmdUI(CCmdUI& ui) {
    if (!RouteCmdMsg(ui.m_nID, CmdPhase::Update, &ui))
        ui.Enable(RouteCmdMsg(ui.m_nID, CmdPhase::Probe, nullptr));
}

int CFrameWnd::CommandId(const QAction* action) {
    QVariant v = action->property("tvlCommandId");
    // Actions not made by CreateCommandAction read as 0, which the refresh treats as no command.
    return v.isValid() ? v.toInt() : 0;
}

// The owner defaults to the frame. Only menu owners get the action added here, and each menu
// connects its aboutToShow refresh once, marked by a property so further actions do not connect
// again.
QAction* CFrameWnd::CreateCommandAction(int id, const QString& text, QObject* owner) {
    auto* action = new QAction(text, owner ? owner : this);
    action->setProperty("tvlCommandId", id);
    connect(action, &QAction::triggered, this, [this, id] { ExecuteCommand(id); });
    if (auto* menu = qobject_cast<QMenu*>(owner)) {
        menu->addAction(action);
        if (!menu->property("tvlWatched").toBool()) {
            menu->setProperty("tvlWatched", true);
            connect(menu, &QMenu::aboutToShow, this, [this, menu] { UpdateActionsOf(menu->actions()); });
        }
    }
    return action;
}

void CFrameWnd::UpdateActionsOf(const QList<QAction*>& actions) {
    for (QAction* action : actions) {
        int id = CommandId(action);
        if (id == 0)
            continue;
        CCmdUI ui(id);
        UpdateCmdUI(ui);
        action->setEnabled(ui.m_enabled);
        // An action becomes checkable the first time its handler checks it and stays checkable
        // after being unchecked; the text changes only when the handler set it.
        action->setCheckable(ui.m_checked || action->isCheckable());
        action->setChecked(ui.m_checked);
        if (ui.m_textSet)
            action->setText(ui.m_text);
    }
}

void CFrameWnd::UpdateAllCommandActions() {
    // findChildren searches recursively, so actions owned by menus and tool bars under the frame
    // are included; actions owned outside the frame are not.
    UpdateActionsOf(findChildren<QAction*>());
}

void CFrameWnd::SetActiveView(CScrollView* view) {
    // A null view clears the pointer but leaves the current central widget in place.
    m_activeView = view;
    if (view)
        PlaceView(view);
}

void CFrameWnd::PlaceView(CScrollView* view) {
    // setCentralWidget takes ownership of the view and deletes any previous central widget.
    setCentralWidget(view);
}

void CFrameWnd::OnViewRemoved(CScrollView* view) {
    // Only the active view's removal clears the pointer; other views leave it as is.
    if (m_activeView == view)
        m_activeView = nullptr;
}

CDocument* CFrameWnd::GetActiveDocument() const {
    return m_activeView ? m_activeView->GetDocument() : nullptr;
}

QRect CFrameWnd::ScreenRect() const {
    QWidget* client = centralWidget();
    // The origin is always 0,0; with no central widget the frame's own size is used.
    return QRect(QPoint(0, 0), client ? client->size() : size());
}

// The menu bar is hidden only while full screen.
void CFrameWnd::SetFullScreen(bool on) {
    if (on) {
        menuBar()->hide();
        showFullScreen();
    } else {
        menuBar()->show();
        showNormal();
    }
}

void CFrameWnd::closeEvent(QCloseEvent* event) {
    CWinApp* app = AfxGetApp();
    if (app) {
        // A refused save ignores the event, so the window stays open.
        if (!app->SaveAllModified()) {
            event->ignore();
            return;
        }
        // The closing flag is raised before documents close, so code running during those closes
        // can tell the application is shutting down.
        app->m_closing = true;
        app->CloseAllDocuments(false);
    }
    event->accept();
}

// ---- scrolling view ----------------------------------------------------------

CScrollView::CScrollView(QWidget* parent) : QAbstractScrollArea(parent) {
    // One-shot timer: a hold fires once per press unless movement or release cancels it first.
    m_holdTimer.setSingleShot(true);
    m_holdTimer.setInterval(kTapAndHoldMs);
    connect(&m_holdTimer, &QTimer::timeout, this, [this] {
        m_holdFired = true;
        OnTapAndHold(m_holdPoint);
    });
    // With opaque painting, OnDraw must cover every dirty pixel; the base OnDraw does so with the
    // Base colour.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
}

CScrollView::~CScrollView() {
    // Leaves the document's list so it never calls into a destroyed view.
    if (m_pDocument)
        m_pDocument->RemoveView(this);
}

// Walks the parent chain to the nearest frame; null when the view is not inside one.
CFrameWnd* CScrollView::GetParentFrame() const {
    for (QWidget* w = parentWidget(); w; w = w->parentWidget())
        if (auto* f = qobject_cast<CFrameWnd*>(w))
            return f;
    return nullptr;
}

bool CScrollView::OnCmdMsg(int id, CmdPhase phase, CCmdUI* ui) {
    // Route: the view's own handlers, then its document's, which go on to the template.
    if (DispatchOwn(id, phase, ui))
        return true;
    return m_pDocument && m_pDocument->OnCmdMsg(id, phase, ui);
}

// An empty page or line size means the default chosen in UpdateScrollBars.
void CScrollView::SetScrollSizes(QSize total, QSize page, QSize line) {
    m_total = total;
    m_page = page;
    m_line = line;
    UpdateScrollBars();
}

void CScrollView::UpdateScrollBars() {
    QSize vp = viewport()->size();
    QSize page = m_page.isValid() && !m_page.isEmpty() ? m_page : vp;
    // The framework's default line is a tenth of a page.
    QSize line = m_line.isValid() && !m_line.isEmpty() ? m_line : page / 10;
    horizontalScrollBar()->setRange(0, std::max(0, m_total.width() - vp.width()));
    verticalScrollBar()->setRange(0, std::max(0, m_total.height() - vp.height()));
    horizontalScrollBar()->setPageStep(std::max(1, page.width()));
    verticalScrollBar()->setPageStep(std::max(1, page.height()));
    horizontalScrollBar()->setSingleStep(std::max(1, line.width()));
    verticalScrollBar()->setSingleStep(std::max(1, line.height()));
}

QPoint CScrollView::GetScrollPosition() const {
    return QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value());
}

void CScrollView::ScrollToPosition(QPoint pos) {
    horizontalScrollBar()->setValue(pos.x());
    verticalScrollBar()->setValue(pos.y());
}

void CScrollView::OnUpdate(CScrollView*, intptr_t) {
    viewport()->update();
}

void CScrollView::OnDraw(QPainter& painter, const QRect& dirty) {
    painter.fillRect(dirty, palette().color(QPalette::Base));
}

// The painter is shifted by the scroll offset so OnDraw works in content coordinates, and the
// dirty rectangle is moved to match: at offset (0,120), dirty (0,0,400,20) becomes (0,120,400,20).
void CScrollView::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    QPoint origin = GetScrollPosition();
    painter.translate(-origin);
    OnDraw(painter, event->rect().translated(origin));
}

void CScrollView::scrollContentsBy(int dx, int dy) {
    // Move the pixels already shown; only the uncovered strip is repainted.
    viewport()->scroll(dx, dy);
}

void CScrollView::resizeEvent(QResizeEvent* event) {
    // Base handling first, so the viewport already has its new size when the ranges are
    // recomputed.
    QAbstractScrollArea::resizeEvent(event);
    UpdateScrollBars();
}

// Restarting clears a hold that fired earlier.
void CScrollView::StartTapAndHold(QPoint point) {
    m_holdPoint = point;
    m_holdFired = false;
    m_holdTimer.start();
}

void CScrollView::CancelTapAndHold() {
    m_holdTimer.stop();
}

// A right press acts as an instant tap-and-hold, a left press goes to OnLButtonDown, and other
// buttons are ignored.
void CScrollView::mousePressEvent(QMouseEvent* event) {
    QPoint p = event->position().toPoint();
    m_holdFired = false;
    if (event->button() == Qt::RightButton) {
        OnTapAndHold(p);
        return;
    }
    if (event->button() == Qt::LeftButton)
        OnLButtonDown(p);
}

void CScrollView::mouseMoveEvent(QMouseEvent* event) {
    QPoint p = event->position().toPoint();
    // Moving farther than the platform drag distance from the press point cancels a pending hold.
    if (m_holdTimer.isActive() &&
        (p - m_holdPoint).manhattanLength() > QApplication::startDragDistance())
        CancelTapAndHold();
    // Once a hold has fired, moves are swallowed until release, and moves without the left button,
    // such as hovering, never reach OnMouseMove.
    if (m_holdFired || !(event->buttons() & Qt::LeftButton))
        return;
    OnMouseMove(p);
}

void CScrollView::mouseReleaseEvent(QMouseEvent* event) {
    // Any release ends a pending hold, whichever button it is.
    CancelTapAndHold();
    if (event->button() != Qt::LeftButton)
        return;
    if (m_holdFired) {
        // The press became a tap-and-hold: its release is not a tap.
        m_holdFired = false;
        return;
    }
    OnLButtonUp(event->position().toPoint());
}

void CScrollView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        OnLButtonDblClk(event->position().toPoint());
}

void CScrollView::SetTimer(int id, int milliseconds) {
    // Setting an id that is already running replaces its timer, so each id maps to at most one Qt
    // timer.
    KillTimer(id);
    m_timers.emplace_back(id, startTimer(milliseconds));
}

// An unknown id does nothing.
void CScrollView::KillTimer(int id) {
    for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
        if (it->first == id) {
            killTimer(it->second);
            m_timers.erase(it);
            return;
        }
    }
}

// Qt timer ids are mapped back to the caller's ids; events for timers not set here go to the base
// class.
void CScrollView::timerEvent(QTimerEvent* event) {
    for (const auto& [id, qtId] : m_timers) {
        if (qtId == event->timerId()) {
            OnTimer(id);
            return;
        }
    }
    QAbstractScrollArea::timerEvent(event);
}

// ---- dialogs -----------------------------------------------------------------------

void CDataExchange::Fail(QWidget* control, const QString& message) {
    // Only the first failure shows a message and takes focus; later calls in the same exchange
    // stay silent.
    if (m_failed)
        return;
    m_failed = true;
    AfxMessageBox(message, MB_OK | MB_ICONEXCLAMATION);
    if (control)
        control->setFocus();
}

// Every exchange function returns at once after a failure, so the first bad field keeps focus and
// later members are left untouched.
void DDX_Text(CDataExchange* dx, QLineEdit* edit, QString& value) {
    if (dx->m_failed)
        return;
    if (dx->m_bSaveAndValidate)
        value = edit->text();
    else
        edit->setText(value);
}

void DDX_Text(CDataExchange* dx, QLineEdit* edit, int& value) {
    if (dx->m_failed)
        return;
    if (!dx->m_bSaveAndValidate) {
        edit->setText(QString::number(value));
        return;
    }
    bool ok = false;
    // Surrounding spaces are trimmed: " 42 " gives 42, while "4.2" fails and the member keeps its
    // old value.
    int v = edit->text().trimmed().toInt(&ok);
    if (!ok)
        return dx->Fail(edit, QStringLiteral("Please enter an integer."));
    value = v;
}

void DDX_Text(CDataExchange* dx, QLineEdit* edit, double& value) {
    if (dx->m_failed)
        return;
    if (!dx->m_bSaveAndValidate) {
        // Fifteen significant digits in the shortest form, so 0.1 shows as "0.1".
        edit->setText(QString::number(value, 'g', 15));
        return;
    }
    bool ok = false;
    double v = edit->text().trimmed().toDouble(&ok);
    if (!ok)
        return dx->Fail(edit, QStringLiteral("Please enter a number."));
    value = v;
}

void DDX_Check(CDataExchange* dx, QCheckBox* box, int& value) {
    if (dx->m_failed)
        return;
    if (dx->m_bSaveAndValidate)
        value = box->isChecked() ? 1 : 0;
    else
        box->setChecked(value != 0);
}

void DDX_CBString(CDataExchange* dx, QComboBox* box, QString& value) {
    if (dx->m_failed)
        return;
    if (dx->m_bSaveAndValidate)
        value = box->currentText();
    else if (box->isEditable())
        box->setEditText(value);
    else
        box->setCurrentIndex(box->findText(value));
}

void DDX_CBIndex(CDataExchange* dx, QComboBox* box, int& value) {
    if (dx->m_failed)
        return;
    if (dx->m_bSaveAndValidate)
        value = box->currentIndex();
    else
        box->setCurrentIndex(value);
}

// Without a parent the dialog sits on the main window, which may be null.
CDialog::CDialog(QWidget* parent) : QDialog(parent ? parent : AfxGetMainWnd()) {}

int CDialog::DoModal() {
    // Counts as a modal state for as long as exec runs; every result other than Accepted maps to
    // IDCANCEL.
    CModalScope modal;
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

bool CDialog::UpdateData(bool saveAndValidate) {
    CDataExchange dx(this, saveAndValidate);
    DoDataExchange(&dx);
    // False when any field failed to validate.
    return !dx.m_failed;
}

bool CDialog::OnInitDialog() {
    UpdateData(false);
    return true;
}

void CDialog::showEvent(QShowEvent* event) {
    // Runs only on the first show, so showing the same dialog again does not reload its controls
    // from the members.
    if (!m_initialised) {
        m_initialised = true;
        OnInitDialog();
    }
    QDialog::showEvent(event);
}

void CDialog::OnOK() {
    // The dialog closes only when every field validates.
    if (UpdateData(true))
        QDialog::accept();
}

void CDialog::OnCancel() {
    QDialog::reject();
}

// ---- strings and messages ----------------------------------------------------

QString FormatText(const QString& pattern, const QVariantList& args) {
    QString out;
    out.reserve(pattern.size() + 32);
    int next = 0;
    // "%1 of %2, %%" with args "3" and "7" gives "3 of 7, %". %s, %d, %i and %u take arguments in
    // turn, counted apart from %1 to %9; a missing argument adds nothing.
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        QChar c = pattern[i];
        if (c != QLatin1Char('%') || i + 1 >= pattern.size()) {
            out += c;
            continue;
        }
        QChar f = pattern[i + 1];
        if (f == QLatin1Char('%')) {
            out += QLatin1Char('%');
            ++i;
        } else if (f >= QLatin1Char('1') && f <= QLatin1Char('9')) {
            int n = f.unicode() - '1';
            if (n < args.size())
                out += args[n].toString();
            ++i;
        } else if (f == QLatin1Char('s') || f == QLatin1Char('d') || f == QLatin1Char('i') ||
                   f == QLatin1Char('u')) {
            if (next < args.size()) {
                const QVariant& a = args[next++];
                if (f == QLatin1Char('s'))
                    out += a.toString();
                else if (f == QLatin1Char('u'))
                    out += QString::number(a.toULongLong());
                else
                    out += QString::number(a.toLongLong());
            }
            ++i;
        } else {
            out += c;
        }
    }
    return out;
}

QString FormatStringRes(unsigned id, const QVariantList& args) {
    return FormatText(LoadStringRes(id), args);
}

static MessageBoxHook g_messageBoxHook;

void SetMessageBoxHook(MessageBoxHook hook) {
    // While a hook is set it answers every message box in place of the Qt dialog.
    g_messageBoxHook = std::move(hook);
}

int AfxMessageBox(const QString& text, unsigned type, const QString& caption) {
    // An empty caption falls back to the application name, or stays empty when there is no
    // application.
    MessageBoxRequest req{text, caption.isEmpty() ? (g_app ? g_app->m_pszAppName : QString()) : caption,
                          type};
    // The modal state covers the hook path as well.
    CModalScope modal;
    if (g_messageBoxHook)
        return g_messageBoxHook(req);

    QWidget* parent = AfxGetMainWnd();
    if (parent && (type & MB_SETFOREGROUND)) {
        parent->raise();
        parent->activateWindow();
    }
    QMessageBox box(parent);
    box.setWindowTitle(req.caption);
    // Texts carry file names and document strings: never interpret markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    // The icon comes from the type's second hex digit and the buttons from its lowest one; unknown
    // values give no icon and a single OK button.
    switch (type & 0xF0) {
    case MB_ICONEXCLAMATION:
        box.setIcon(QMessageBox::Warning);
        break;
    case MB_ICONQUESTION:
        box.setIcon(QMessageBox::Question);
        break;
    case MB_ICONINFORMATION:
        box.setIcon(QMessageBox::Information);
        break;
    default:
        box.setIcon(QMessageBox::NoIcon);
        break;
    }
    switch (type & 0xF) {
    case MB_OKCANCEL:
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        break;
    case MB_YESNOCANCEL:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        break;
    case MB_YESNO:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        break;
    default:
        box.setStandardButtons(QMessageBox::Ok);
        break;
    }
    switch (box.exec()) {
    case QMessageBox::Yes:
        return IDYES;
    case QMessageBox::No:
        return IDNO;
    case QMessageBox::Cancel:
        return IDCANCEL;
    // Ok, or a close without a button, maps to IDOK only for OK and OK-Cancel types; other types
    // give IDCANCEL.
    default:
        return (type & 0xF) == MB_OKCANCEL || (type & 0xF) == MB_OK ? IDOK : IDCANCEL;
    }
}

int AfxMessageBox(unsigned stringId, unsigned type) {
    return AfxMessageBox(LoadStringRes(stringId), type);
}

// ---- small services -----------------------------------------------------------

CWaitCursor::CWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
// Qt stacks override cursors, so nested wait cursors restore in order.
CWaitCursor::~CWaitCursor() { QApplication::restoreOverrideCursor(); }

uint32_t GetTickCount() {
    // steady_clock is the monotonic clock: time since boot on Linux.
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    // Kept to 32 bits, the count wraps to 0 about every 49.7 days.
    return uint32_t(uint64_t(ms.count()));
}

void SetClipboardText(const QString& text) {
    QApplication::clipboard()->setText(text);
}

QString GetClipboardText() {
    return QApplication::clipboard()->text();
}

QThread* AfxBeginThread(std::function<void()> fn) {
    // The thread object has no parent and nothing here deletes it once it finishes.
    QThread* thread = QThread::create(std::move(fn));
    thread->start();
    return thread;
}

void PostToUi(QObject* receiver, std::function<void()> fn) {
    // Runs fn in the receiver's thread once its event loop gets to it; Qt drops the call if the
    // receiver is destroyed first.
    QMetaObject::invokeMethod(receiver, std::move(fn), Qt::QueuedConnection);
}
