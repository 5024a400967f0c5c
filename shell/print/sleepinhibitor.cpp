// The logind inhibitor lock; see sleepinhibitor.h.
#include "print/sleepinhibitor.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>

// The descriptor lives inside Lock, so destroying m_lock closes it and ends the inhibition. Held()
// only reports whether a Lock exists.
struct CSleepInhibitor::Lock {
    QDBusUnixFileDescriptor fd;  // closed when the lock goes
};

CSleepInhibitor::CSleepInhibitor() {
    QDBusConnection bus = QDBusConnection::systemBus();
    // Without a system bus the object keeps no lock and Held() returns false.
    if (!bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"),
                                                       QStringLiteral("/org/freedesktop/login1"),
                                                       QStringLiteral("org.freedesktop.login1.Manager"),
                                                       QStringLiteral("Inhibit"));
    // Inhibit takes what, who, why and mode. With "block", sleep and idle stay blocked until the
    // returned descriptor is closed.
    call << QStringLiteral("sleep:idle") << QStringLiteral("Tavinel") << QStringLiteral("Printing")
         << QStringLiteral("block");
    // A logind that does not answer promptly must not hold the print job up.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 2000);
    // An error reply, a timeout or an empty answer leaves no lock, and printing goes on without
    // it.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return;
    auto fd = reply.arguments().first().value<QDBusUnixFileDescriptor>();
    if (fd.isValid())
        m_lock = std::make_unique<Lock>(Lock{fd});
}

// Defined here, where Lock is complete, so that unique_ptr can delete it.
CSleepInhibitor::~CSleepInhibitor() = default;

bool CSleepInhibitor::Held() const {
    return m_lock != nullptr;
}
