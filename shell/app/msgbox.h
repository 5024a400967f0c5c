// Message boxes over the main window, always plain text, with a hook that
// tests answer through.
#pragma once

#include <QString>

#include <functional>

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
