// The X clipboard-manager protocol: the owner of the clipboard asks the owner of the
// CLIPBOARD_MANAGER selection to convert it to SAVE_TARGETS; the manager then fetches every
// target from the clipboard's owner, as any requestor would, and answers with a
// SelectionNotify once it holds a copy of its own.

#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QWindow>
#include <cstdlib>
#include <cstring>

#include "Clipboard.h"

namespace {

// Long enough for a manager that copies a few lines of text; Qt itself waits up to 5 s.
constexpr int ManagerTimeoutMs = 2000;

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

// Sees the manager's answer among the events Qt dispatches; everything passes on.
class ManagerAnswer : public QAbstractNativeEventFilter {
  public:
    ManagerAnswer(xcb_window_t requestor, xcb_atom_t manager)
        : requestor_(requestor), manager_(manager) {}

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_SELECTION_NOTIFY) return false;
        const auto* notify = static_cast<const xcb_selection_notify_event_t*>(message);
        if (notify->requestor == requestor_ && notify->selection == manager_) answered = true;
        return false;
    }

    bool answered = false;

  private:
    xcb_window_t requestor_;
    xcb_atom_t manager_;
};

}  // namespace

void HandClipboardToManager() {
    if (!qGuiApp || !QGuiApplication::clipboard()->ownsClipboard()) return;
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11) return;
    xcb_connection_t* connection = x11->connection();
    const xcb_atom_t manager = Atom(connection, "CLIPBOARD_MANAGER");
    if (SelectionOwner(connection, manager) == XCB_NONE) return;

    QWindow requestor;
    requestor.create();
    const auto window = static_cast<xcb_window_t>(requestor.winId());
    ManagerAnswer answer(window, manager);
    qGuiApp->installNativeEventFilter(&answer);
    xcb_convert_selection(connection, window, manager, Atom(connection, "SAVE_TARGETS"),
                          Atom(connection, "_PELLAMOR_SAVED"), XCB_CURRENT_TIME);
    xcb_flush(connection);
    // The events run, so that Qt answers the manager's requests for the clipboard's text.
    const QDeadlineTimer deadline(ManagerTimeoutMs);
    while (!answer.answered && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    qGuiApp->removeNativeEventFilter(&answer);
}
