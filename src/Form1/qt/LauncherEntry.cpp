#include "LauncherEntry.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>
#include <QVariantMap>
#include <chrono>
#include <cstdlib>

namespace {

// The desktop entry that the Debian package installs, which docks match to the window.
const QString AppUri = QStringLiteral("application://pellamor-gvl2ntr.desktop");
const QString ObjectPath = QStringLiteral("/com/canonical/unity/launcherentry/pellamor_gvl2ntr");
const QString ConnectionName = QStringLiteral("pellamor-launcher-entry");
constexpr auto MostWaitAtTheEnd = std::chrono::milliseconds(250);

// The session bus's address, as the session gives it; nothing where it gives none. Qt's own
// sessionBus() would launch a bus of its own (dbus-launch) on X11 where there is none.
QString SessionBusAddress() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) return QString::fromUtf8(address);
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return {};
    const QString socket = QString::fromUtf8(runtime) + QStringLiteral("/bus");
    return QFileInfo(socket).exists() ? QStringLiteral("unix:path=") + socket : QString();
}

void Send(QDBusConnection& bus, bool visible, double progress) {
    QDBusMessage update = QDBusMessage::createSignal(
        ObjectPath, QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Update"));
    QVariantMap properties;
    properties.insert(QStringLiteral("progress"), progress);
    properties.insert(QStringLiteral("progress-visible"), visible);
    update << AppUri << properties;
    bus.send(update);
}

}  // namespace

LauncherEntry::LauncherEntry() : thread_([this] { Run(); }) {}

LauncherEntry::~LauncherEntry() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void LauncherEntry::Show(double progress) {
    const std::lock_guard lock(mutex_);
    Ask(true, progress);
}

void LauncherEntry::Clear() {
    const std::lock_guard lock(mutex_);
    if (!shown_) return;  // nothing to take back
    Ask(false, progress_);
}

void LauncherEntry::Ask(bool visible, double progress) {
    // Called with the lock held.
    if (stopping_) return;
    pending_ = true;
    shown_ = shown_ || visible;
    visible_ = visible;
    progress_ = progress;
    changed_.notify_all();
}

void LauncherEntry::Finish() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
    changed_.wait_for(lock, MostWaitAtTheEnd, [this] { return finished_; });
}

void LauncherEntry::Run() {
    const QString address = SessionBusAddress();
    QDBusConnection bus = address.isEmpty()
                              ? QDBusConnection(QString())
                              : QDBusConnection::connectToBus(address, ConnectionName);
    const bool connected = bus.isConnected();
    std::unique_lock lock(mutex_);
    for (; connected;) {
        changed_.wait(lock, [this] { return pending_ || stopping_; });
        if (pending_) {
            const bool visible = visible_;
            const double progress = progress_;
            pending_ = false;
            lock.unlock();
            Send(bus, visible, progress);
            lock.lock();
            continue;
        }
        pending_ = false;
        if (stopping_) break;
    }
    lock.unlock();
    if (connected) {
        // The bus's answer to a ping comes after every signal sent before it: they are out.
        bus.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                QStringLiteral("/org/freedesktop/DBus"),
                                                QStringLiteral("org.freedesktop.DBus.Peer"),
                                                QStringLiteral("Ping")),
                 QDBus::Block, static_cast<int>(MostWaitAtTheEnd.count()));
    }
    if (!address.isEmpty()) QDBusConnection::disconnectFromBus(ConnectionName);
    lock.lock();
    finished_ = true;
    changed_.notify_all();
}
