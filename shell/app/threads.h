// Worker threads and calls back onto the interface thread.
#pragma once

#include <functional>

class QObject;
class QThread;

// A worker thread running fn; the caller owns the thread and waits for it.
// Talk back to the interface thread only through queued calls (PostToUi).
QThread* AfxBeginThread(std::function<void()> fn);
// Runs fn on the thread of receiver, queued (a posted message).
void PostToUi(QObject* receiver, std::function<void()> fn);
