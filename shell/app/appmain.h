// The application object: start-up and exit, the settings, the recent view
// states, the document template with its document list, the hand-over of a
// file from a second launch, the error messages, and the scaling of
// 96-dpi design sizes to the screen.
#pragma once

#include "app/framework.h"
#include "platform/errors.h"
#include "services/viewstate.h"

#include <QPointer>
#include <QString>
#include <QStringList>

#include "app/doclist.h"
class CSingleInstance;

// Screen pixels per inch, read once at start.
extern int screenDpiX;
extern int screenDpiY;
// A 96-dpi design length on this screen: (v * dpi + 48) / 96, by magnitude.
int ScaleX(int v);
int ScaleY(int v);

// The document template: one document, one frame, one view, and the list of
// the remembered folder's documents while no document is open.
class CMyCeDocListDocTemplate : public CDocTemplate {
public:
    // folder is kept by reference: the list opens in the remembered folder.
    CMyCeDocListDocTemplate(int resourceId, DocumentFactory makeDocument, FrameFactory makeFrame,
                            ViewFactory makeView, const QString& filter, QString& folder);
    ~CMyCeDocListDocTemplate() override;

    virtual void ShowDocList();
    // Opens the document the user activated in the list.
    void OpenSelectedDocument();
    CCeDocList* DocList() const { return m_docList.data(); }

    bool KeepFrameAfterClose() override;
    void RemoveDocument(CDocument* document) override;

protected:
    void OnDocumentOpened(CDocument* document) override;

private:
    QString m_filter;
    QString& m_folder;
    QPointer<CCeDocList> m_docList;
};

class CAppMain : public CWinApp {
public:
    CAppMain();
    ~CAppMain() override;

    // The whole life of the program for a launch with file (may be empty):
    // the single-instance hand-over, InitInstance, the event loop, ExitInstance.
    int Run(const QString& file);
    // The launch of a person (not of a test): Run greets with the splash and
    // the welcome text of a new installation.
    bool greeting = false;

    bool InitInstance(const QString& file);
    int ExitInstance();

    // Shows the one message for code; name is the document's path or empty.
    // closeOnFileError: a file-access error closes the open document, as its
    // message says. False when the failure is another file's, one that was
    // being opened: the message then says only that it could not be opened.
    void ReportError(tvl::ErrorCode code, const QString& name = QString(), bool closeOnFileError = true);
    // The message for code and the string it comes from.
    static QString ErrorMessage(tvl::ErrorCode code, const QString& name, unsigned* stringId = nullptr);

    // The groups of error codes, one message each.
    enum class ErrorGroup {
        Secured,             // -2000
        Printer,             // -900, -903..-999
        PrinterUnsupported,  // -902
        PrinterConnect,      // -901
        Communication,       // -800, -802..-899
        SocketLibrary,       // -801
        Memory,              // -600..-699
        FileAccess,          // -400..-408, -410..-499: the open document closes
        FileWrite,           // -409
        NewerVersion,        // -183
        NotValid,            // -163
        Application,         // anything else
    };
    static ErrorGroup ErrorGroupOf(tvl::ErrorCode code);
    // True for the codes whose message says the document will be closed.
    static bool ClosesDocument(tvl::ErrorCode code);

    // The recent view states, by document title and file size.
    void LookupViewState(const QString& title, int32_t fileSize, tvl::ViewState* out);
    tvl::ErrorCode StoreViewState(const QString& title, int32_t fileSize, const tvl::ViewState& state);
    tvl::DocViewList& ViewList() { return m_viewList; }

    // A launch elsewhere handed over path (empty: only come forward). Waits
    // while a modal dialog or a print job runs.
    void HandOver(const QString& path);
    bool HasPendingHandOver() const { return !m_pendingPaths.isEmpty(); }
    // True when path is a file; otherwise the user is told it was not found.
    bool FileExistsOrReport(const QString& path);
    void OnModalStateEnded() override;

    CMyCeDocListDocTemplate* DocTemplate() const { return m_template; }

    // What the template makes for each open document (set before InitInstance).
    CDocTemplate::DocumentFactory documentFactory;
    CDocTemplate::ViewFactory viewFactory;

    uint32_t engineHandle = 0;
    bool startedWithFile = false;

    // Where the single-instance socket lives (tests use their own).
    QString m_instanceName;

private:
    void LoadViewList();
    void SaveViewList();
    void BringForward();

    CMyCeDocListDocTemplate* m_template = nullptr;  // owned by CWinApp
    tvl::DocViewList m_viewList;
    bool m_viewListReady = false;
    CSingleInstance* m_instance = nullptr;
    QStringList m_pendingPaths;  // hand-overs waiting for the modal state to end
};

// The application object (null outside its life).
CAppMain* AppMain();
