// See clipboard.h.
#include "app/clipboard.h"

#include <QApplication>
#include <QClipboard>

// Replaces whatever the system clipboard holds with text, as plain text.
void SetClipboardText(const QString& text) {
    QApplication::clipboard()->setText(text);
}

QString GetClipboardText() {
    return QApplication::clipboard()->text();
}
