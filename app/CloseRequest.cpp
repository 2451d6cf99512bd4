// SPDX-License-Identifier: GPL-3.0-or-later

#include "CloseRequest.h"

#include "WaitLoop.h"
#include "WaitState.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QSocketNotifier>
#include <QWindow>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#ifdef KALVOR_HAVE_XCB
#include <QAbstractNativeEventFilter>
#include <QGuiApplication>

#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>
#endif

namespace kalvor {

namespace {

// The signals that end the window as its close box does: a termination, an interrupt from the
// terminal (Ctrl+C), and the terminal going away.
constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Written by the signal handler, read on the event loop.
int g_terminationPipe[2] = {-1, -1};

void OnTerminationSignal(int) {
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_terminationPipe[1], &c, 1);
}

} // namespace

#ifdef KALVOR_HAVE_XCB
// Sees the window manager's WM_DELETE_WINDOW message as it comes out of the X event queue.
class CCloseRequest::CX11Filter : public QAbstractNativeEventFilter {
public:
    CX11Filter(CCloseRequest& owner, xcb_connection_t* connection)
        : m_owner(owner), m_protocols(Atom(connection, "WM_PROTOCOLS")),
          m_delete(Atom(connection, "WM_DELETE_WINDOW")) {}

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (eventType != "xcb_generic_event_t" || !m_protocols || !m_delete)
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
            return false;
        const auto* client = static_cast<const xcb_client_message_event_t*>(message);
        if (client->format != 32 || client->type != m_protocols ||
            client->data.data32[0] != m_delete)
            return false;
        return m_owner.OnWindowManagerClose(client->window);
    }

private:
    static xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 1, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return atom;
    }

    CCloseRequest& m_owner;
    xcb_atom_t m_protocols;
    xcb_atom_t m_delete;
};
#else
class CCloseRequest::CX11Filter {};
#endif

CCloseRequest::CCloseRequest(QDialog& window) : m_window(window) {
#ifdef KALVOR_HAVE_XCB
    if (auto* x11 =
            qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        x11 && x11->connection()) {
        m_x11 = std::make_unique<CX11Filter>(*this, x11->connection());
        qGuiApp->installNativeEventFilter(m_x11.get());
    }
#endif
}

CCloseRequest::~CCloseRequest() {
#ifdef KALVOR_HAVE_XCB
    if (m_x11 && qGuiApp)
        qGuiApp->removeNativeEventFilter(m_x11.get());
#endif
    if (m_termination)
        for (const int signal : kEndingSignals)
            std::signal(signal, SIG_DFL);
}

bool CCloseRequest::HoldDuringWait(QCloseEvent* event) {
    if (!WaitRunning())
        return false;
    event->ignore();
    m_pending = true;
    EndWindowAfterWaits();
    return true;
}

void CCloseRequest::Request() {
    // Every modal dialog up (a box, Signs with its Line test over it): each runs a loop of its
    // own, and the window can end only once all of them have returned.
    QList<QDialog*> boxes;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(widget);
        if (dialog && dialog != &m_window && dialog->isVisible() &&
            (dialog->isModal() || dialog->windowModality() != Qt::NonModal))
            boxes << dialog;
    }
    if (!WaitRunning() && boxes.isEmpty()) {
        m_window.close();
        return;
    }
    m_pending = true;
    // The one in front first: a dialog under it goes once its loop is back.
    if (auto* front = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        front && boxes.removeOne(front))
        boxes.prepend(front);
    for (QDialog* box : boxes)
        box->reject();
    EndWindowAfterWaits();
}

bool CCloseRequest::OnWindowManagerClose(unsigned long windowId) {
    // Only a close that a box of the window would swallow is taken here; any other goes its
    // usual way.
    if (!m_box || !m_window.windowHandle() || m_window.windowHandle()->winId() != windowId)
        return false;
    m_pending = true;
    m_box->reject();
    EndWindowAfterWaits();
    return true;
}

void CCloseRequest::EndWindowAfterWaits() {
    if (m_ending)
        return;
    m_ending = true;
    CWaitLoop::AfterWaits(this, [this] {
        m_ending = false;
        m_window.reject();
    });
}

void CCloseRequest::CloseOnTerminationSignal() {
    if (m_termination)
        return;
    if (g_terminationPipe[0] < 0 && ::pipe2(g_terminationPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_termination = new QSocketNotifier(g_terminationPipe[0], QSocketNotifier::Read, this);
    connect(m_termination, &QSocketNotifier::activated, this, [this] {
        char buffer[16];
        while (::read(g_terminationPipe[0], buffer, sizeof buffer) > 0) {
        }
        m_bySignal = true;
        Request();
    });
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : kEndingSignals)
        ::sigaction(signal, &action, nullptr);
}

} // namespace kalvor
