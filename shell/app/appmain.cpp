// The application object; see appmain.h.
#include "app/appmain.h"
#include "dialogs/greeting.h"

#include "app/doclist.h"
#include "app/resource.h"
#include "app/settings.h"
#include "app/singleinstance.h"
#include "app/wndmain.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QScreen>
#include <QThread>

#include <cmath>

int screenDpiX = 0;
int screenDpiY = 0;

static int Scale(int v, int dpi) {
    // Negative lengths scale by magnitude so that rounding is symmetric.
    long long m = v < 0 ? -(long long)v : v;
    long long r = (m * dpi + 48) / 96;
    return int(v < 0 ? -r : r);
}

int ScaleX(int v) { return Scale(v, screenDpiX); }
int ScaleY(int v) { return Scale(v, screenDpiY); }

CAppMain* AppMain() {
    return static_cast<CAppMain*>(AfxGetApp());
}

// ---- document template -------------------------------------------------------

CMyCeDocListDocTemplate::CMyCeDocListDocTemplate(int resourceId, DocumentFactory makeDocument,
                                                 FrameFactory makeFrame, ViewFactory makeView,
                                                 const QString& filter, QString& folder)
    : CDocTemplate(resourceId, std::move(makeDocument), std::move(makeFrame), std::move(makeView)),
      m_filter(filter),
      m_folder(folder) {}

CMyCeDocListDocTemplate::~CMyCeDocListDocTemplate() = default;

void CMyCeDocListDocTemplate::ShowDocList() {
    auto* frame = qobject_cast<CWndMain*>(CreateNewFrame());
    if (!frame)
        return;
    if (!m_docList) {
        CWaitCursor wait;
        m_docList = new CCeDocList(m_filter, m_folder, frame);
        QObject::connect(m_docList, &CCeDocList::documentActivated, m_docList,
                         [this] { OpenSelectedDocument(); });
        frame->AttachDocList(m_docList);
        m_docList->Refresh();
    }
    m_docList->setEnabled(true);
    frame->ShowDocList();
}

void CMyCeDocListDocTemplate::OpenSelectedDocument() {
    if (!m_docList)
        return;
    QString path = m_docList->SelectedPath();
    if (path.isEmpty())
        return;
    // On failure the document class has told the user; the list stays.
    if (AfxGetApp()->OpenDocumentFile(path))
        m_docList->setEnabled(false);
}

void CMyCeDocListDocTemplate::OnDocumentOpened(CDocument*) {
    if (m_docList)
        m_docList->setEnabled(false);
}

bool CMyCeDocListDocTemplate::KeepFrameAfterClose() {
    // Closing a document (or replacing it) keeps the window; only quitting
    // takes it away, however the program was started.
    CAppMain* app = AppMain();
    return app && !app->m_closing;
}

void CMyCeDocListDocTemplate::RemoveDocument(CDocument* document) {
    CDocTemplate::RemoveDocument(document);
    if (KeepFrameAfterClose() && !IsReplacingDocument())
        ShowDocList();
}

// ---- document until the document class lands: opens no engine objects ----

namespace {

class CEmptyDocument : public CDocument {
public:
    CEmptyDocument() {
        OnCommand(ID_FILE_CLOSE, [this] {
            if (SaveModified())
                OnCloseDocument();
        });
    }
    bool OnOpenDocument(const QString& path) override {
        return QFileInfo(path).isFile() && CDocument::OnOpenDocument(path);
    }
};

}  // namespace

// ---- application -------------------------------------------------------------------

CAppMain::CAppMain() : CWinApp() {
    tvl::ViewListInit(&m_viewList, tvl::kViewListDefaultFlowedSize, tvl::kViewListDefaultDisplayMode,
                      tvl::kViewListDefaultBudget);
    OnCommand(ID_FILE_NEW, [this] { OpenDocumentFile(QString()); });
    OnCommand(ID_FILE_OPEN, [this] {
        QString start = AppSettings.Folder == kAllFolders ? AllFoldersRoot() : AppSettings.Folder;
        QString path;
        {
            CModalScope modal;
            path = QFileDialog::getOpenFileName(m_pMainWnd, QString(), start,
                                                QStringLiteral("Tavinel Files (*.tvl)"));
        }
        if (!path.isEmpty())
            OpenDocumentFile(path);
    });
    OnCommand(ID_APP_EXIT, [this] {
        if (m_pMainWnd)
            m_pMainWnd->close();
    });
}

CAppMain::~CAppMain() {
    tvl::ViewListFree(&m_viewList);
}

int CAppMain::Run(const QString& file) {
    if (m_instanceName.isEmpty())
        m_instanceName = CSingleInstance::DefaultServerName();
    QString absolute = file.isEmpty() ? QString() : QFileInfo(file).absoluteFilePath();
    // A path that names no file is told here, in the launch the user made;
    // the running instance (if any) only comes forward.
    if (!absolute.isEmpty() && !FileExistsOrReport(absolute))
        absolute.clear();
    auto* instance = new CSingleInstance(m_instanceName, qApp);
    // A second launch hands its file to the first and ends. When the first is
    // still starting or stopping, wait and try again; after three tries start
    // as a first instance.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Handing over is this launch succeeding: desktop launchers report a
        // non-zero exit as a failed start.
        if (CSingleInstance::SendToRunning(m_instanceName, absolute))
            return 0;
        if (instance->Listen())
            break;
        QThread::msleep(1000);
    }
    m_instance = instance;
    QObject::connect(instance, &CSingleInstance::openRequested, instance,
                     [this](const QString& path) { HandOver(path); });
    QObject::connect(instance, &CSingleInstance::activateRequested, instance,
                     [this] { HandOver(QString()); });

    int result;
    if (InitInstance(absolute)) {
        if (greeting)
            StartGreeting(m_pMainWnd);
        result = QApplication::exec();
        ExitInstance();
    } else {
        delete m_pMainWnd;
        result = ExitInstance();
    }
    delete instance;
    m_instance = nullptr;
    return result;
}

bool CAppMain::InitInstance(const QString& file) {
    if (screenDpiX == 0) {
        QScreen* screen = QGuiApplication::primaryScreen();
        screenDpiX = screen ? int(std::lround(screen->logicalDotsPerInchX())) : 96;
        screenDpiY = screen ? int(std::lround(screen->logicalDotsPerInchY())) : 96;
    }
    // The file type is registered when the program is installed, not here.
    SetRegistryKey(QStringLiteral("Morvanta"));
    AppSettings.Load(*this);
    engineHandle = 0;

    m_template = new CMyCeDocListDocTemplate(
        IDR_MAINFRAME,
        documentFactory ? documentFactory : [] { return static_cast<CDocument*>(new CEmptyDocument); },
        [] { return new CWndMain; },
        viewFactory ? viewFactory : [] { return new CScrollView; },
        QStringLiteral("Tavinel Files|*.tvl||"), AppSettings.Folder);
    AddDocTemplate(m_template);

    // The view states first: the document opened below looks its own up.
    LoadViewList();
    startedWithFile = !file.isEmpty() && FileExistsOrReport(file) && OpenDocumentFile(file) != nullptr;
    if (!startedWithFile)
        m_template->ShowDocList();
    if (m_pMainWnd)
        m_pMainWnd->show();
    return true;
}

int CAppMain::ExitInstance() {
    AppSettings.Save(*this);
    SaveViewList();
    Profile().sync();
    return 0;
}

void CAppMain::LoadViewList() {
    // The budget is an unsigned 16-bit value: larger numbers wrap.
    auto budget = uint16_t(uint32_t(GetProfileInt(kSettingsSection, QStringLiteral("DocViewListSize"),
                                                  tvl::kViewListDefaultBudget)));
    tvl::ViewListFree(&m_viewList);
    tvl::ViewListInit(&m_viewList, tvl::kViewListDefaultFlowedSize, tvl::kViewListDefaultDisplayMode, budget);
    QByteArray stored = GetProfileBinary(kSettingsSection, QStringLiteral("DocViewList"));
    // A failure keeps what was rebuilt; the value is checked by the store.
    if (!stored.isEmpty())
        tvl::ViewListLoad(&m_viewList, reinterpret_cast<const uint8_t*>(stored.constData()),
                          uint32_t(stored.size()));
    m_viewListReady = true;
}

void CAppMain::SaveViewList() {
    if (!m_viewListReady)
        return;
    uint8_t* buffer = nullptr;
    uint32_t length = 0;
    if (tvl::ViewListSerialize(&m_viewList, &buffer, &length) == tvl::ERR_NONE && buffer) {
        WriteProfileBinary(kSettingsSection, QStringLiteral("DocViewList"),
                           QByteArray(reinterpret_cast<const char*>(buffer), qsizetype(length)));
        tvl::ViewListFreeValue(buffer);
    }
    tvl::ViewListFree(&m_viewList);
}

void CAppMain::LookupViewState(const QString& title, int32_t fileSize, tvl::ViewState* out) {
    QByteArray name = title.toUtf8();
    tvl::ViewListLookup(&m_viewList, name.constData(), fileSize, out);
}

tvl::ErrorCode CAppMain::StoreViewState(const QString& title, int32_t fileSize, const tvl::ViewState& state) {
    QByteArray name = title.toUtf8();
    return tvl::ViewListStore(&m_viewList, name.constData(), fileSize, &state);
}

CAppMain::ErrorGroup CAppMain::ErrorGroupOf(tvl::ErrorCode code) {
    // The groups are tested in this order; see the error-code table.
    if (code == tvl::ERR_SECURED)
        return ErrorGroup::Secured;
    if ((code <= -903 && code >= -999) || code == tvl::ERR_PRINTER)
        return ErrorGroup::Printer;
    if (code == tvl::ERR_PRINTER_UNSUPPORTED)
        return ErrorGroup::PrinterUnsupported;
    if (code == tvl::ERR_PRINTER_CONNECT)
        return ErrorGroup::PrinterConnect;
    if ((code <= -802 && code >= -899) || code == tvl::ERR_COMM)
        return ErrorGroup::Communication;
    if (code == tvl::ERR_WINSOCK)
        return ErrorGroup::SocketLibrary;
    if (code <= -600 && code >= -699)
        return ErrorGroup::Memory;
    if ((code <= -410 && code >= -499) || (code <= tvl::ERR_FILE_CLOSE && code >= -408))
        return ErrorGroup::FileAccess;
    if (code == tvl::ERR_FILE_WRITE)
        return ErrorGroup::FileWrite;
    if (code == tvl::ERR_NEWER_VERSION)
        return ErrorGroup::NewerVersion;
    if (code == tvl::ERR_NOT_VALID_FILE)
        return ErrorGroup::NotValid;
    return ErrorGroup::Application;
}

bool CAppMain::ClosesDocument(tvl::ErrorCode code) {
    return ErrorGroupOf(code) == ErrorGroup::FileAccess;
}

QString CAppMain::ErrorMessage(tvl::ErrorCode code, const QString& name, unsigned* stringId) {
    unsigned id;
    bool withName = false;
    switch (ErrorGroupOf(code)) {
    case ErrorGroup::Secured: id = IDS_FILE_SECURED, withName = true; break;
    case ErrorGroup::Printer: id = IDS_PRINTER_ERROR; break;
    case ErrorGroup::PrinterUnsupported: id = IDS_PRINTER_UNSUPPORTED; break;
    case ErrorGroup::PrinterConnect: id = IDS_PRINTER_CONNECT; break;
    case ErrorGroup::Communication: id = IDS_COMM_ERROR; break;
    case ErrorGroup::SocketLibrary: id = IDS_COMM_WINSOCK; break;
    case ErrorGroup::Memory: id = IDS_MEMORY_ERROR; break;
    case ErrorGroup::FileAccess: id = IDS_FILE_ACCESS, withName = true; break;
    // Without a name there is no file to point at: the access message.
    case ErrorGroup::FileWrite: id = name.isEmpty() ? IDS_FILE_ACCESS : IDS_FILE_WRITE, withName = true; break;
    case ErrorGroup::NewerVersion: id = IDS_FILE_NEWER, withName = true; break;
    case ErrorGroup::NotValid: id = IDS_FILE_INVALID, withName = true; break;
    case ErrorGroup::Application:
    default: id = IDS_APP_ERROR; break;
    }
    if (stringId)
        *stringId = id;
    if (!withName)
        return LoadStringRes(id);
    return FormatStringRes(id, {QDir::toNativeSeparators(name)});
}

void CAppMain::ReportError(tvl::ErrorCode code, const QString& name, bool closeOnFileError) {
    unsigned id = 0;
    QString text = ErrorMessage(code, name, &id);
    // A file message without a name while a document is open: that document
    // is the one meant. (The string was chosen with the name as given.)
    if (name.isEmpty() && text.contains(QLatin1String("\"\"")) && m_template &&
        m_template->ActiveDocument())
        text = FormatStringRes(id, {QDir::toNativeSeparators(m_template->ActiveDocument()->GetPathName())});
    // A file that was being opened failed: the document on screen (if any)
    // stays, so the message must not say it will be closed.
    if (!closeOnFileError && id == IDS_FILE_ACCESS)
        text = FormatStringRes(IDS_FILE_NOT_OPENED, {QDir::toNativeSeparators(name)});
    AfxMessageBox(text, MB_OK | MB_ICONEXCLAMATION | MB_SETFOREGROUND);
    // A file error: the document will be closed, as the message says.
    if (ClosesDocument(code) && closeOnFileError && m_pMainWnd)
        m_pMainWnd->PostCommand(ID_TITLE_OK);
}

void CAppMain::BringForward() {
    if (!m_pMainWnd)
        return;
    if (m_pMainWnd->isMinimized())
        m_pMainWnd->showNormal();
    m_pMainWnd->show();
    m_pMainWnd->raise();
    m_pMainWnd->activateWindow();
}

bool CAppMain::FileExistsOrReport(const QString& path) {
    if (QFileInfo(path).isFile())
        return true;
    AfxMessageBox(FormatStringRes(IDS_FILE_NOT_FOUND, {QDir::toNativeSeparators(path)}),
                  MB_OK | MB_ICONEXCLAMATION | MB_SETFOREGROUND);
    return false;
}

void CAppMain::HandOver(const QString& path) {
    // Not underneath a modal dialog, a message box or a print job: requests
    // wait for the modal state to end, every one of them, in order.
    if (InModalState()) {
        m_pendingPaths.append(path);
        return;
    }
    BringForward();
    if (path.isEmpty() || !FileExistsOrReport(path))
        return;
    // The template asks to save unsaved annotations (Cancel keeps the current
    // document) and closes the current document only once the new one has
    // opened: a file that fails leaves the reader where they were.
    if (OpenDocumentFile(path))
        startedWithFile = false;
}

void CAppMain::OnModalStateEnded() {
    // One at a time: a request that shows a message box makes the rest wait
    // for that box, and this runs again when it closes.
    while (!m_pendingPaths.isEmpty() && !InModalState())
        HandOver(m_pendingPaths.takeFirst());
}
