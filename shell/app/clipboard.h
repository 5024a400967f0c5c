// Text on the clipboard.
#pragma once

#include <QString>

// Unicode text on the clipboard.
void SetClipboardText(const QString& text);
QString GetClipboardText();
