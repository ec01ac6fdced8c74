#include "LauncherEntry.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>
#include <QVariantMap>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

namespace {

// The desktop entry that the Debian package installs, which docks match to the window.
const QString AppUri = QStringLiteral("application://pellamor-gvl2ntr.desktop");
const QString ObjectPath = QStringLiteral("/com/canonical/unity/launcherentry/pellamor_gvl2ntr");
const QString ConnectionName = QStringLiteral("pellamor-launcher-entry");
constexpr auto MostWait = std::chrono::milliseconds(250);

// A value of a D-Bus address, its bytes escaped as D-Bus reads them.
QString EscapedForAddress(const QByteArray& bytes) {
    QString escaped;
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
            c == '-' || c == '_' || c == '/' || c == '.' || c == '\\' || c == '*') {
            escaped += QLatin1Char(c);
        } else {
            escaped += QStringLiteral("%%1").arg(u, 2, 16, QLatin1Char('0'));
        }
    }
    return escaped;
}

// The session bus's address, as the session gives it; nothing where it gives none, or asks
// for one to be launched (Qt's own sessionBus() would launch one with dbus-launch on X11).
QString SessionBusAddress() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) {
        const QString given = QString::fromUtf8(address);
        return given.contains(QStringLiteral("autolaunch:")) ? QString() : given;
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return {};
    const QByteArray socket = QByteArray(runtime) + "/bus";
    if (!QFileInfo::exists(QString::fromUtf8(socket))) return {};
    return QStringLiteral("unix:path=") + EscapedForAddress(socket);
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

struct LauncherEntry::State {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<double> show;  // the progress still to be shown
    bool hide = false;           // the progress still to be hidden, after any shown
    bool shown = false, stopping = false, finished = false;
    double last = 0;

    void Run();
    void WaitUntilFinished() {
        std::unique_lock lock(mutex);
        stopping = true;
        changed.notify_all();
        changed.wait_for(lock, MostWait, [this] { return finished; });
    }
};

void LauncherEntry::State::Run() {
    const QString address = SessionBusAddress();
    QDBusConnection bus = address.isEmpty()
                              ? QDBusConnection(QString())
                              : QDBusConnection::connectToBus(address, ConnectionName);
    const bool connected = bus.isConnected();
    std::unique_lock lock(mutex);
    while (connected) {
        changed.wait(lock, [this] { return show || hide || stopping; });
        if (!show && !hide) break;  // stopping, with everything sent
        const std::optional<double> progress = std::exchange(show, std::nullopt);
        const bool hiding = std::exchange(hide, false);
        lock.unlock();
        if (progress) Send(bus, true, *progress);
        if (hiding) Send(bus, false, progress.value_or(last));
        lock.lock();
        if (progress) last = *progress;
    }
    lock.unlock();
    if (connected) {
        // The bus's answer to a ping comes after every signal sent before it: they are out.
        bus.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                QStringLiteral("/org/freedesktop/DBus"),
                                                QStringLiteral("org.freedesktop.DBus.Peer"),
                                                QStringLiteral("Ping")),
                 QDBus::Block, static_cast<int>(MostWait.count()));
    }
    if (!address.isEmpty()) QDBusConnection::disconnectFromBus(ConnectionName);
    lock.lock();
    finished = true;
    changed.notify_all();
}

LauncherEntry::LauncherEntry() : state_(std::make_shared<State>()) {
    try {
        std::thread([state = state_] { state->Run(); }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the window goes without the dock's progress.
        state_->finished = true;
    }
}

LauncherEntry::~LauncherEntry() { state_->WaitUntilFinished(); }

void LauncherEntry::Show(double progress) {
    const std::lock_guard lock(state_->mutex);
    if (state_->stopping) return;
    state_->show = progress;
    state_->shown = true;
    state_->changed.notify_all();
}

void LauncherEntry::Clear() {
    const std::lock_guard lock(state_->mutex);
    if (state_->stopping || !state_->shown) return;
    state_->hide = true;
    state_->changed.notify_all();
}

void LauncherEntry::Finish() { state_->WaitUntilFinished(); }
