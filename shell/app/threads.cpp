// See threads.h.
#include "app/threads.h"

#include <QMetaObject>
#include <QThread>

QThread* AfxBeginThread(std::function<void()> fn) {
    // The thread starts before this returns, so fn may already be running when the caller gets the
    // pointer.
    QThread* thread = QThread::create(std::move(fn));
    thread->start();
    return thread;
}

void PostToUi(QObject* receiver, std::function<void()> fn) {
    // The call is queued even from the receiver's own thread, so fn runs later from its event
    // loop.
    QMetaObject::invokeMethod(receiver, std::move(fn), Qt::QueuedConnection);
}
