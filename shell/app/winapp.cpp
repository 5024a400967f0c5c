// The application object; see winapp.h.
#include "app/winapp.h"

#include "app/doctemplate.h"
#include "app/framewnd.h"
#include "app/strings.h"

#include <QApplication>

namespace {
// The application object, set by the constructor and cleared by its destructor. AfxGetApp returns
// null before construction and after destruction.
CWinApp* g_app = nullptr;
}  // namespace

CWinApp* AfxGetApp() { return g_app; }
// Null when there is no application yet or no main window has been set.
CFrameWnd* AfxGetMainWnd() { return g_app ? g_app->m_pMainWnd : nullptr; }

CWinApp::CWinApp(const QString& appName)
    : m_pszAppName(appName.isEmpty() ? LoadStringRes(57344) : appName) {
    g_app = this;
}

CWinApp::~CWinApp() {
    // Documents and views go before the frame that shows them.
    m_templates.clear();
    // A later CWinApp replaces g_app when it is constructed. Destroying the earlier one then
    // leaves the later one registered.
    if (g_app == this)
        g_app = nullptr;
}

void CWinApp::SetRegistryKey(const QString& company) {
    m_company = company;
    // Dropping the profile makes Profile() rebuild it under the new organisation at its next use.
    // A profile file set by SetProfileFile is kept.
    if (!m_profileFromFile)
        m_profile.reset();
}

void CWinApp::SetProfileFile(const QString& path) {
    m_profile = std::make_unique<QSettings>(path, QSettings::IniFormat);
    m_profileFromFile = true;
}

// The profile is created on first use from the current company and application name.
QSettings& CWinApp::Profile() {
    if (!m_profile)
        m_profile = std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                                m_company, m_pszAppName);
    return *m_profile;
}

// The key is "section/entry", which QSettings treats as the entry inside the group named section.
static QString ProfileKey(const QString& section, const QString& entry) {
    return section + QLatin1Char('/') + entry;
}

int CWinApp::GetProfileInt(const QString& section, const QString& entry, int defaultValue) {
    QVariant v = Profile().value(ProfileKey(section, entry));
    if (!v.isValid())
        return defaultValue;
    bool ok = false;
    // Numbers stored as text convert too, so "42" gives 42.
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
    // A value with no text form, such as a list, gives the default.
    if (!v.isValid() || !v.canConvert<QString>())
        return defaultValue;
    return v.toString();
}

QByteArray CWinApp::GetProfileBinary(const QString& section, const QString& entry) {
    QVariant v = Profile().value(ProfileKey(section, entry));
    // Only a value stored as a byte array counts; a string under the same key gives an empty
    // result.
    if (!v.isValid() || v.typeId() != QMetaType::QByteArray)
        return {};
    return v.toByteArray();
}

void CWinApp::WriteProfileInt(const QString& section, const QString& entry, int value) {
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
    m_templates.emplace_back(docTemplate);
}

CDocTemplate* CWinApp::FirstDocTemplate() const {
    // Only the first template is used to open files.
    return m_templates.empty() ? nullptr : m_templates.front().get();
}

CDocument* CWinApp::OpenDocumentFile(const QString& path) {
    CDocTemplate* t = FirstDocTemplate();
    return t ? t->OpenDocumentFile(path) : nullptr;
}

bool CWinApp::SaveAllModified() {
    // Stops at the first template that fails, and later templates are not asked. This is the
    // result callers see.
    for (auto& t : m_templates)
        if (!t->SaveAllModified())
            return false;
    return true;
}

void CWinApp::CloseAllDocuments(bool endSession) {
    // Every template is closed, with no early stop.
    for (auto& t : m_templates)
        t->CloseAllDocuments(endSession);
}

void CWinApp::BeginModalState() { ++m_modalDepth; }

void CWinApp::EndModalState() {
    // The depth > 0 test keeps an unmatched End from driving the count negative. Only the step
    // from 1 to 0 posts the call. The posted lambda checks the depth again, because another modal
    // state may begin before it runs.
    if (m_modalDepth > 0 && --m_modalDepth == 0) {
        // Queued: the dialog's own clean-up finishes first.
        QMetaObject::invokeMethod(
            qApp, [] { if (g_app && !g_app->InModalState()) g_app->OnModalStateEnded(); },
            Qt::QueuedConnection);
    }
}

// Does nothing when no application object exists.
CModalScope::CModalScope() {
    if (g_app)
        g_app->BeginModalState();
}

CModalScope::~CModalScope() {
    if (g_app)
        g_app->EndModalState();
}
