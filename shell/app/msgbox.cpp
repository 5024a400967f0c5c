// Message boxes; see msgbox.h.
#include "app/msgbox.h"

#include "app/cmdtarget.h"
#include "app/framewnd.h"
#include "app/strings.h"
#include "app/winapp.h"

#include <QMessageBox>

namespace {
// Stays empty until a hook is set; while it is empty, real message boxes are shown.
MessageBoxHook g_messageBoxHook;
}  // namespace

// Passing an empty function brings back real message boxes.
void SetMessageBoxHook(MessageBoxHook hook) {
    g_messageBoxHook = std::move(hook);
}

// An empty caption falls back to the application's name, or to an empty caption when no
// application object exists.
int AfxMessageBox(const QString& text, unsigned type, const QString& caption) {
    CWinApp* app = AfxGetApp();
    MessageBoxRequest req{text, caption.isEmpty() ? (app ? app->m_pszAppName : QString()) : caption,
                          type};
    // The scope opens before the hook is checked, so a hooked answer runs under the same scope as
    // a real box.
    CModalScope modal;
    if (g_messageBoxHook)
        return g_messageBoxHook(req);

    QWidget* parent = AfxGetMainWnd();
    // The main window is raised and activated only when MB_SETFOREGROUND is set and a main window
    // exists.
    if (parent && (type & MB_SETFOREGROUND)) {
        parent->raise();
        parent->activateWindow();
    }
    QMessageBox box(parent);
    box.setWindowTitle(req.caption);
    // Texts carry file names and document strings: never interpret markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    // Bits 0xF0 pick the icon and bits 0xF pick the buttons: the default MB_OK |
    // MB_ICONEXCLAMATION is 0x30, which gives a warning icon and a single OK button.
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
    default:
        // Any other answer, including OK, becomes IDOK for OK and OK/Cancel boxes and IDCANCEL for
        // the rest.
        return (type & 0xF) == MB_OKCANCEL || (type & 0xF) == MB_OK ? IDOK : IDCANCEL;
    }
}

// Looks up the text in the string table and shows it under the default caption.
int AfxMessageBox(unsigned stringId, unsigned type) {
    return AfxMessageBox(LoadStringRes(stringId), type);
}
