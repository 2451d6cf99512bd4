// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "DisplayFrame.h"

#include <chrono>
#include <optional>
#include <string>

// What the form holds when a frame is about to go out: the bound values, the link chosen and
// every box and field the delivery looks at. Read once per exchange; plain data, no Qt.
// Texts are Windows-1252 byte strings, as the sign and the log speak them.
namespace kalvor {

// The Mode list. Its index 0 is SERIAL, 1 UDP, and every other value is taken as TCP.
enum class LinkMode { Serial, Udp, Tcp };
LinkMode LinkModeFromIndex(int index);

// The serial group: COM Port index (0 is COM1), Speed index, "Use Parity" (7 data bits with
// even parity; otherwise 8 data bits without parity).
struct SerialSettings {
    int portIndex = 0;
    int speedIndex = 1;
    bool useParity = true;

    friend bool operator==(const SerialSettings&, const SerialSettings&) = default;
};

struct FormValues {
    int address = 48;
    std::string attribute = "0"; // the attribute character; its first byte goes in the frame
    std::string message = "TEST";
    LinkMode linkMode = LinkMode::Serial;
    SerialSettings serial;
    std::string ipText = "192.168.1.5"; // dotted quad, blank fields read as 0
    std::string targetPortText = "13";
    std::string delayText = "500";
    bool useXor = true;
    bool waitAck = true;
    bool xorTest = false;
    // How long the link waits for the sign's answer to a frame, from the frame's last byte;
    // none: the link's own wait (about one second, as the window always waits). Set by a tool
    // that has to wait for a slow sign, never by the window.
    std::optional<std::chrono::milliseconds> answerWait;

    int ComNumber() const { return serial.portIndex + 1; }
    // The Target Port as the links take it: atoi of its text.
    int TargetPort() const;
};

// The frame the form describes: its address value, the first byte of its attribute character
// and its message text. The Send button and the loop test both send it.
DisplayFrame BuildFormFrame(const FormValues& values);

// "UDP vers a.b.c.d:port" or "TCP vers a.b.c.d:port".
std::string VersLine(const FormValues& values);

} // namespace kalvor
