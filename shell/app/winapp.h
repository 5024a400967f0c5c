// The application object: profile values, document templates, the end of
// the command route, and the modal state that hand-overs wait for.
#pragma once

#include "app/cmdtarget.h"

#include <QByteArray>
#include <QSettings>
#include <QString>

#include <memory>
#include <vector>

class CDocument;
class CDocTemplate;
class CFrameWnd;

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
