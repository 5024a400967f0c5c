// See waitcursor.h.
#include "app/waitcursor.h"

#include <QApplication>

// Override cursors stack, so nested objects restore in reverse order.
CWaitCursor::CWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
CWaitCursor::~CWaitCursor() { QApplication::restoreOverrideCursor(); }
