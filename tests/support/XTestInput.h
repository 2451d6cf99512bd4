// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/uio.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

// Real input on the X server the test runs under: pointer moves and button clicks through the
// XTEST extension, and the close message a window manager sends when its close box is clicked.
// Uses a connection of its own, so the events reach the window under test the way an
// operator's do: through the X server and Qt's event queue, safe to use from another thread.
class CXTestInput {
public:
    CXTestInput() {
        m_c = xcb_connect(nullptr, nullptr);
        if (!m_c || xcb_connection_has_error(m_c))
            return;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root;
        const char name[] = "XTEST";
        xcb_query_extension_reply_t* ext = xcb_query_extension_reply(
            m_c, xcb_query_extension(m_c, uint16_t(std::strlen(name)), name), nullptr);
        m_ok = ext && ext->present;
        std::free(ext);
        m_protocols = Atom("WM_PROTOCOLS");
        m_delete = Atom("WM_DELETE_WINDOW");
    }
    ~CXTestInput() {
        if (m_c)
            xcb_disconnect(m_c);
    }
    CXTestInput(const CXTestInput&) = delete;
    CXTestInput& operator=(const CXTestInput&) = delete;

    bool Ok() const { return m_ok; }

    void MoveTo(int x, int y) { FakeInput(XCB_MOTION_NOTIFY, 0, x, y); }
    void Click() {
        FakeInput(XCB_BUTTON_PRESS, 1, 0, 0);
        FakeInput(XCB_BUTTON_RELEASE, 1, 0, 0);
    }
    // What a window manager sends to a window whose close box was clicked.
    void CloseBox(uint32_t window) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = m_protocols;
        event.data.data32[0] = m_delete;
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(m_c, 0, window, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&event));
        xcb_flush(m_c);
    }

private:
    xcb_atom_t Atom(const char* name) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            m_c, xcb_intern_atom(m_c, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return atom;
    }

    // XTEST FakeInput (minor opcode 2): a device event as if it came from the hardware.
    void FakeInput(uint8_t type, uint8_t detail, int x, int y) {
        struct {
            uint8_t major;
            uint8_t minor;
            uint16_t length;
            uint8_t type;
            uint8_t detail;
            uint16_t pad0;
            uint32_t time;
            uint32_t root;
            uint32_t pad1[2];
            int16_t rootX;
            int16_t rootY;
            uint8_t pad2[7];
            uint8_t deviceId;
        } request{};
        static_assert(sizeof(request) == 36);
        request.type = type;
        request.detail = detail;
        request.root = m_root;
        request.rootX = int16_t(x);
        request.rootY = int16_t(y);
        static xcb_extension_t extension = {"XTEST", 0};
        const xcb_protocol_request_t protocol = {1, &extension, 2, 1};
        iovec parts[3];
        parts[2].iov_base = &request;
        parts[2].iov_len = sizeof request;
        xcb_send_request(m_c, 0, parts + 2, &protocol);
        xcb_flush(m_c);
    }

    xcb_connection_t* m_c = nullptr;
    xcb_window_t m_root = 0;
    xcb_atom_t m_protocols = XCB_ATOM_NONE;
    xcb_atom_t m_delete = XCB_ATOM_NONE;
    bool m_ok = false;
};
