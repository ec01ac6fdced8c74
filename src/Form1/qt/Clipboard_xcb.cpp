// The X clipboard-manager protocol: the owner of the clipboard asks the owner of the
// CLIPBOARD_MANAGER selection to convert it to SAVE_TARGETS; the manager then fetches every
// target from the clipboard's owner, as any requestor would, and answers with a
// SelectionNotify once it holds a copy of its own.

#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QClipboard>
#include <QEventLoop>
#include <QGuiApplication>
#include <QObject>
#include <QTimer>
#include <QWindow>
#include <cstdlib>
#include <cstring>

#include "Clipboard.h"

namespace {

// Long enough for a manager that copies a few lines of text; Qt itself waits up to 5 s.
constexpr int ManagerTimeoutMs = 2000;
// A server answers a property change at once; without an answer the request goes untimed.
constexpr int TimeStampTimeoutMs = 200;

xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
    const auto cookie =
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t atom = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

xcb_window_t SelectionOwner(xcb_connection_t* connection, xcb_atom_t selection) {
    xcb_get_selection_owner_reply_t* reply = xcb_get_selection_owner_reply(
        connection, xcb_get_selection_owner(connection, selection), nullptr);
    const xcb_window_t owner = reply ? reply->owner : static_cast<xcb_window_t>(XCB_NONE);
    std::free(reply);
    return owner;
}

// Follows the hand-over among the events Qt dispatches, and ends the wait when it is done:
// first the server's time, from the PropertyNotify of an empty change to the requestor's own
// property (as the clipboard conventions ask of a request, instead of CurrentTime), then the
// manager's answer. Every event passes on to Qt.
class HandOver : public QAbstractNativeEventFilter {
  public:
    HandOver(xcb_connection_t* connection, xcb_window_t requestor, xcb_atom_t manager,
             xcb_atom_t property)
        : connection_(connection),
          requestor_(requestor),
          manager_(manager),
          property_(property),
          timeProperty_(Atom(connection, "_PELLAMOR_TIME")) {}

    // Asks for the server's time; the request follows once it is known.
    void Start() {
        xcb_change_property(connection_, XCB_PROP_MODE_APPEND, requestor_, timeProperty_,
                            XCB_ATOM_STRING, 8, 0, nullptr);
        xcb_flush(connection_);
    }

    // Where no time came, as from a server that reports no change of an empty property.
    void RequestWithoutTime() {
        if (!requested_) Request(XCB_CURRENT_TIME);
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        const auto kind = event->response_type & 0x7f;
        if (kind == XCB_PROPERTY_NOTIFY && !requested_) {
            const auto* change = static_cast<const xcb_property_notify_event_t*>(message);
            if (change->window == requestor_ && change->atom == timeProperty_) {
                Request(change->time);
            }
        } else if (kind == XCB_SELECTION_NOTIFY) {
            const auto* notify = static_cast<const xcb_selection_notify_event_t*>(message);
            if (notify->requestor == requestor_ && notify->selection == manager_) done = true;
        }
        return false;
    }

  private:
    void Request(xcb_timestamp_t time) {
        requested_ = true;
        xcb_convert_selection(connection_, requestor_, manager_, Atom(connection_, "SAVE_TARGETS"),
                              property_, time);
        xcb_flush(connection_);
    }

  public:
    bool done = false;

  private:
    xcb_connection_t* connection_;
    xcb_window_t requestor_;
    xcb_atom_t manager_;
    xcb_atom_t property_;      // where the manager is asked to answer
    xcb_atom_t timeProperty_;  // changed only to learn the server's time
    bool requested_ = false;
};

}  // namespace

namespace {

// Apart from HandClipboardToManager, so that the hand-over's own frame, which names it, is in
// the stacks that ThreadSanitizer reports of what Qt does meanwhile (scripts/tsan.supp).
[[gnu::noinline]] void HandOverToManager() {
    if (!qGuiApp || !QGuiApplication::clipboard()->ownsClipboard()) return;
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11) return;
    xcb_connection_t* connection = x11->connection();
    const xcb_atom_t manager = Atom(connection, "CLIPBOARD_MANAGER");
    if (SelectionOwner(connection, manager) == XCB_NONE) return;

    // Qt's own windows see their property changes, which the time stamp needs.
    QWindow requestor;
    requestor.create();
    HandOver handOver(connection, static_cast<xcb_window_t>(requestor.winId()), manager,
                      Atom(connection, "_PELLAMOR_SAVED"));
    qGuiApp->installNativeEventFilter(&handOver);
    QTimer untimed;
    untimed.setSingleShot(true);
    QObject::connect(&untimed, &QTimer::timeout, [&handOver] { handOver.RequestWithoutTime(); });
    untimed.start(TimeStampTimeoutMs);
    QTimer deadline;  // also wakes the wait below when nothing else comes
    deadline.setSingleShot(true);
    deadline.start(ManagerTimeoutMs);
    handOver.Start();
    // The events run meanwhile, so that Qt answers the manager's requests for the text. The
    // program is ending and its event loop has been told to quit, which a new QEventLoop
    // would obey at once: the events are processed here, each wait lasting until the next.
    while (!handOver.done && deadline.isActive()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    qGuiApp->removeNativeEventFilter(&handOver);
}

}  // namespace

void HandClipboardToManager() { HandOverToManager(); }
