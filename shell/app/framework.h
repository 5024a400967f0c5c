// The application framework the shell classes stand on: a thin layer over
// Qt 6 Widgets in the shape of a document/view class library.
//
//   CCmdTarget   command ids with handlers and update handlers
//   CWinApp      the application object: profile values, templates, routing end
//   CDocTemplate one document type: creates document, frame and view
//   CDocument    one open file: path, title, modified flag, views
//   CFrameWnd    the main window: command bar (menu bar and tool bars), routing
//   CScrollView  a scrolling view with press-and-hold recognition
//   CDialog      modal dialogs with data exchange (CDataExchange, DDX_*)
//   strings, message boxes, wait cursor, timers, tick count, clipboard, threads
//
// Commands are routed view, document, template, frame, application: the first
// target with a handler for the id runs it. Update queries travel the same way;
// an item nobody answers is enabled exactly when some target handles its id.
// The handheld's screen is the frame's client area; its input panel never
// shows on the desktop, so its height is always 0.
#pragma once

#include <QDialog>
#include <QAbstractScrollArea>
#include <QMainWindow>
#include <QPointer>
#include <QSettings>
#include <QString>
#include <QTimer>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QAction;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QMenu;
class QThread;
class QToolBar;

class CDocument;
class CDocTemplate;
class CFrameWnd;
class CScrollView;
class CWinApp;

// ---- command ids of the framework itself --------------------------------
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// ---- command routing -----------------------------------------------------

// The state an update handler sets for one command item.
class CCmdUI {
public:
    explicit CCmdUI(int id) : m_nID(id) {}
    void Enable(bool on = true) { m_enabled = on; m_enableSet = true; }
    // 0 unchecked, 1 checked (a check mark), as MFC.
    void SetCheck(int check = 1) { m_checked = check != 0; m_radio = false; }
    // A radio mark: checked, shown as an exclusive choice.
    void SetRadio(bool on = true) { m_checked = on; m_radio = true; }
    void SetText(const QString& text) { m_text = text; m_textSet = true; }

    int m_nID;
    bool m_enabled = true;
    bool m_enableSet = false;
    bool m_checked = false;
    bool m_radio = false;
    bool m_textSet = false;
    QString m_text;
};

enum class CmdPhase {
    Execute,  // run the handler
    Update,   // ask the update handler for the item's state
    Probe,    // only answer whether a handler exists
};

class CCmdTarget {
public:
    virtual ~CCmdTarget();
    // Own handlers only; derived classes chain to the next target.
    // Returns true when this target (or one it routes to) took the command.
    virtual bool OnCmdMsg(int id, CmdPhase phase, CCmdUI* ui);

protected:
    void OnCommand(int id, std::function<void()> handler);
    void OnCommandRange(int first, int last, std::function<void(int)> handler);
    void OnUpdateCommand(int id, std::function<void(CCmdUI&)> handler);
    void OnUpdateCommandRange(int first, int last, std::function<void(CCmdUI&)> handler);
    bool DispatchOwn(int id, CmdPhase phase, CCmdUI* ui);

private:
    struct Entry {
        int first;
        int last;
        std::function<void(int)> run;
        std::function<void(CCmdUI&)> update;
    };
    std::vector<Entry> m_entries;
};

// ---- application object --------------------------------------------------

class CWinApp : public CCmdTarget {
public:
    explicit CWinApp(const QString& appName = QString());
    ~CWinApp() override;

    // Profile values in a section (group) of the application's settings.
    int GetProfileInt(const QString& section, const QString& entry, int defaultValue);
    QString GetProfileString(const QString& section, const QString& entry,
                             const QString& defaultValue = QString());
    // Empty when the value is absent.
    QByteArray GetProfileBinary(const QString& section, const QString& entry);
    void WriteProfileInt(const QString& section, const QString& entry, int value);
    void WriteProfileString(const QString& section, const QString& entry, const QString& value);
    void WriteProfileBinary(const QString& section, const QString& entry, const QByteArray& value);
    // The company key: settings live under organisation/application.
    void SetRegistryKey(const QString& company);
    // Tests point the profile at a file of their own (INI format).
    void SetProfileFile(const QString& path);
    QSettings& Profile();

    void AddDocTemplate(CDocTemplate* docTemplate);  // takes ownership
    CDocTemplate* FirstDocTemplate() const;
    // Opens through the first template; null on failure.
    CDocument* OpenDocumentFile(const QString& path);
    bool SaveAllModified();
    void CloseAllDocuments(bool endSession);

    CFrameWnd* m_pMainWnd = nullptr;
    QString m_pszAppName;

    // Modal state: a modal dialog, message box or print job is running.
    // Work that must not happen underneath (a file handed over by a second
    // instance) waits until the count is back to 0.
    void BeginModalState();
    void EndModalState();
    bool InModalState() const { return m_modalDepth > 0; }
    // Called (queued) each time the modal state ends.
    virtual void OnModalStateEnded() {}
    // True while the application is closing its main window.
    bool m_closing = false;

private:
    QString m_company;
    std::unique_ptr<QSettings> m_profile;
    bool m_profileFromFile = false;
    std::vector<std::unique_ptr<CDocTemplate>> m_templates;
    int m_modalDepth = 0;
};

CWinApp* AfxGetApp();
CFrameWnd* AfxGetMainWnd();

// Scope guard around anything modal.
class CModalScope {
public:
    CModalScope();
    ~CModalScope();
    CModalScope(const CModalScope&) = delete;
    CModalScope& operator=(const CModalScope&) = delete;
};

// ---- documents and templates --------------------------------------------

class CDocument : public CCmdTarget {
public:
    CDocument();
    ~CDocument() override;

    virtual bool OnNewDocument() { return false; }
    virtual bool OnOpenDocument(const QString& path);
    virtual bool OnSaveDocument(const QString& path);
    // Closes views and frame as the template decides, then deletes this.
    virtual void OnCloseDocument();
    virtual void DeleteContents() {}
    virtual bool IsModified() { return m_bModified; }
    virtual void SetModifiedFlag(bool modified = true) { m_bModified = modified; }
    // Asked before the document goes away: false keeps it open.
    virtual bool SaveModified();
    // The framework's file-save operation.
    bool DoFileSave();

    void SetPathName(const QString& path);
    const QString& GetPathName() const { return m_strPathName; }
    const QString& GetTitle() const { return m_strTitle; }
    void SetTitle(const QString& title) { m_strTitle = title; }
    CDocTemplate* GetDocTemplate() const { return m_pDocTemplate; }

    void AddView(CScrollView* view);
    void RemoveView(CScrollView* view);
    const std::vector<CScrollView*>& Views() const { return m_views; }
    // Tells every view except the sender, through OnUpdate.
    void UpdateAllViews(CScrollView* sender, intptr_t hint = 0);

    bool OnCmdMsg(int id, CmdPhase phase, CCmdUI* ui) override;

    CDocTemplate* m_pDocTemplate = nullptr;
    bool m_bAutoDelete = true;

protected:
    bool m_bModified = false;

private:
    QString m_strPathName;
    QString m_strTitle;
    std::vector<CScrollView*> m_views;
};

// One document type. Single document: opening another file closes the
// current one first (after asking to save it).
class CDocTemplate : public CCmdTarget {
public:
    using DocumentFactory = std::function<CDocument*()>;
    using FrameFactory = std::function<CFrameWnd*()>;
    using ViewFactory = std::function<CScrollView*()>;

    CDocTemplate(int resourceId, DocumentFactory makeDocument, FrameFactory makeFrame,
                 ViewFactory makeView);
    ~CDocTemplate() override;

    int ResourceId() const { return m_resourceId; }
    CDocument* ActiveDocument() const { return m_document; }
    // Creates the frame when there is none; the application's main window.
    CFrameWnd* CreateNewFrame();
    // Null path: a new document (which the document may refuse).
    virtual CDocument* OpenDocumentFile(const QString& path);
    // Closes the open document (no prompt): it closes its views and frame.
    virtual void CloseAllDocuments(bool endSession);
    bool SaveAllModified();
    // The document calls this as it closes; the template forgets it.
    virtual void RemoveDocument(CDocument* document);
    // After the last view of a document is gone: keep the frame or close it.
    virtual bool KeepFrameAfterClose() { return false; }

    bool OnCmdMsg(int id, CmdPhase phase, CCmdUI* ui) override;

protected:
    virtual void OnDocumentOpened(CDocument*) {}
    // True while the open document is being closed to make way for a new one.
    bool IsReplacingDocument() const { return m_replacing; }

private:
    int m_resourceId;
    DocumentFactory m_makeDocument;
    FrameFactory m_makeFrame;
    ViewFactory m_makeView;
    CDocument* m_document = nullptr;
    bool m_replacing = false;
};

// ---- frame ---------------------------------------------------------------

class CFrameWnd : public QMainWindow, public CCmdTarget {
    Q_OBJECT
public:
    explicit CFrameWnd(QWidget* parent = nullptr);
    ~CFrameWnd() override;

    // Routes a command view, document, template, frame, application.
    bool RouteCmdMsg(int id, CmdPhase phase, CCmdUI* ui);
    // Runs a command now; false when nobody handles it.
    bool ExecuteCommand(int id);
    // Queues a command for the event loop, as a posted command message.
    void PostCommand(int id);
    // Fills ui from the update handlers (or from handler existence).
    void UpdateCmdUI(CCmdUI& ui);

    // A command item: an action that carries its id and routes on trigger.
    QAction* CreateCommandAction(int id, const QString& text, QObject* owner);
    // Refreshes state of every command action in menu bar and tool bars.
    void UpdateAllCommandActions();
    static int CommandId(const QAction* action);

    // The view shown in the client area (null while none).
    virtual void SetActiveView(CScrollView* view);
    CScrollView* GetActiveView() const { return m_activeView; }
    CDocument* GetActiveDocument() const;
    virtual void RecalcLayout() {}
    // Called by the view as it goes away.
    virtual void OnViewRemoved(CScrollView* view);

    // The handheld's screen: the frame's client area.
    QRect ScreenRect() const;
    // Height of the soft input panel: always 0 on the desktop.
    static int InputPanelHeight() { return 0; }
    void SetFullScreen(bool on);
    // The view's context menu (null: none); its items are the frame's actions.
    virtual QMenu* ContextMenu() { return nullptr; }

    bool OnCmdMsg(int id, CmdPhase phase, CCmdUI* ui) override;

protected:
    void closeEvent(QCloseEvent* event) override;
    // The area views go into; a frame may swap other widgets in there.
    virtual void PlaceView(CScrollView* view);

private:
    void UpdateActionsOf(const QList<QAction*>& actions);

    QPointer<CScrollView> m_activeView;
};

// ---- scrolling view ------------------------------------------------------

class CScrollView : public QAbstractScrollArea, public CCmdTarget {
    Q_OBJECT
public:
    explicit CScrollView(QWidget* parent = nullptr);
    ~CScrollView() override;

    CDocument* GetDocument() const { return m_pDocument; }
    CFrameWnd* GetParentFrame() const;

    // Scroll sizes in pixels: total picture, page step, line step.
    void SetScrollSizes(QSize total, QSize page = QSize(), QSize line = QSize());
    QSize GetTotalSize() const { return m_total; }
    QPoint GetScrollPosition() const;
    void ScrollToPosition(QPoint pos);

    virtual void OnInitialUpdate() { OnUpdate(nullptr, 0); }
    virtual void OnUpdate(CScrollView* sender, intptr_t hint);
    // Paints into the viewport; the painter is already in picture coordinates
    // (offset by the scroll position). Page content arrives as engine buffers
    // that are copied with drawImage, never drawn here.
    virtual void OnDraw(QPainter& painter, const QRect& dirtyInPicture);

    // Stylus, as press, move, release, double tap. Points are viewport pixels.
    virtual void OnLButtonDown(QPoint) {}
    virtual void OnMouseMove(QPoint) {}
    virtual void OnLButtonUp(QPoint) {}
    virtual void OnLButtonDblClk(QPoint) {}
    // Tap-and-hold: a press held still, or the right mouse button.
    virtual void OnTapAndHold(QPoint) {}
    // Starts the press-and-hold recogniser for a press at point (OnLButtonDown
    // calls it when the gesture may apply); moving or releasing cancels it.
    void StartTapAndHold(QPoint point);
    void CancelTapAndHold();
    static constexpr int kTapAndHoldMs = 600;

    // Framework-style timers: id -> timeout callback OnTimer(id).
    void SetTimer(int id, int milliseconds);
    void KillTimer(int id);
    virtual void OnTimer(int) {}

    bool OnCmdMsg(int id, CmdPhase phase, CCmdUI* ui) override;

    CDocument* m_pDocument = nullptr;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void UpdateScrollBars();

    QSize m_total;
    QSize m_page;
    QSize m_line;
    QTimer m_holdTimer;
    QPoint m_holdPoint;
    bool m_holdFired = false;
    std::vector<std::pair<int, int>> m_timers;  // (framework id, Qt timer id)
};

// ---- dialogs and data exchange -------------------------------------------

class CDataExchange {
public:
    CDataExchange(QWidget* dialog, bool saveAndValidate)
        : m_pDlgWnd(dialog), m_bSaveAndValidate(saveAndValidate) {}
    // A value did not convert: the user is told, the exchange stops.
    void Fail(QWidget* control, const QString& message);

    QWidget* m_pDlgWnd;
    bool m_bSaveAndValidate;
    bool m_failed = false;
};

void DDX_Text(CDataExchange* dx, QLineEdit* edit, QString& value);
void DDX_Text(CDataExchange* dx, QLineEdit* edit, int& value);
void DDX_Text(CDataExchange* dx, QLineEdit* edit, double& value);
void DDX_Check(CDataExchange* dx, QCheckBox* box, int& value);
void DDX_CBString(CDataExchange* dx, QComboBox* box, QString& value);
void DDX_CBIndex(CDataExchange* dx, QComboBox* box, int& value);

class CDialog : public QDialog {
    Q_OBJECT
public:
    explicit CDialog(QWidget* parent = nullptr);
    // IDOK or IDCANCEL.
    int DoModal();
    // Moves data between members and controls; false when a value is refused.
    bool UpdateData(bool saveAndValidate = true);

protected:
    virtual bool OnInitDialog();
    virtual void DoDataExchange(CDataExchange*) {}
    virtual void OnOK();
    virtual void OnCancel();
    void accept() override { OnOK(); }
    void reject() override { OnCancel(); }
    void showEvent(QShowEvent* event) override;

private:
    bool m_initialised = false;
};

// ---- strings and messages ------------------------------------------------

// The text of string id (empty when the table has none).
QString LoadStringRes(unsigned id);
bool HasStringRes(unsigned id);
// The table's ids are ascending and unique (a lookup relies on it).
bool StringTableIsSorted();
// printf-style: %s %d %i %u take the next argument, %1..%9 a numbered one,
// %% a percent sign. Arguments are only ever inserted, never interpreted.
QString FormatText(const QString& pattern, const QVariantList& args);
QString FormatStringRes(unsigned id, const QVariantList& args);

// Message box styles, as flags.
enum MessageBoxType : unsigned {
    MB_OK = 0x0,
    MB_OKCANCEL = 0x1,
    MB_YESNOCANCEL = 0x3,
    MB_YESNO = 0x4,
    MB_ICONINFORMATION = 0x40,
    MB_ICONEXCLAMATION = 0x30,
    MB_ICONQUESTION = 0x20,
    MB_SETFOREGROUND = 0x10000,
};

struct MessageBoxRequest {
    QString text;
    QString caption;
    unsigned type;
};
// Shows a message box over the main window; returns IDOK, IDCANCEL, IDYES or IDNO.
// The text is always plain text.
int AfxMessageBox(const QString& text, unsigned type = MB_OK | MB_ICONEXCLAMATION,
                  const QString& caption = QString());
int AfxMessageBox(unsigned stringId, unsigned type = MB_OK | MB_ICONEXCLAMATION);
// Tests replace the box with a function that records the request and answers.
using MessageBoxHook = std::function<int(const MessageBoxRequest&)>;
void SetMessageBoxHook(MessageBoxHook hook);

// ---- small services -------------------------------------------------------

// Wait cursor for the life of the object.
class CWaitCursor {
public:
    CWaitCursor();
    ~CWaitCursor();
    CWaitCursor(const CWaitCursor&) = delete;
    CWaitCursor& operator=(const CWaitCursor&) = delete;
};

// Milliseconds since system start, wrapping at 2^32 like the handheld's counter.
uint32_t GetTickCount();

// Unicode text on the clipboard.
void SetClipboardText(const QString& text);
QString GetClipboardText();

// A worker thread running fn; the caller owns the thread and waits for it.
// Talk back to the interface thread only through queued calls (PostToUi).
QThread* AfxBeginThread(std::function<void()> fn);
// Runs fn on the thread of receiver, queued (a posted message).
void PostToUi(QObject* receiver, std::function<void()> fn);
