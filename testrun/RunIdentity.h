// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "FormValues.h"

#include <string>
#include <utility>
#include <vector>

// Which sign a run spoke to and how: enough to tie a report, a CSV or a picture to the sign and
// the settings it was made with. Texts are UTF-8.
namespace kalvor {

struct RunIdentity {
    std::string link;      // "serial", "udp" or "tcp"
    std::string target;    // "COM1 (/dev/ttyUSB0)" or "127.0.0.1:4001"
    std::string comDevice; // the device behind the COM port; empty over a socket
    int address = 48;
    std::string attribute; // the attribute character
    std::string message;
    bool useXor = true;
    bool waitAck = true;
    std::string parity; // "7E1" or "8N1"; empty over a socket
    int delayMs = 0;
    std::string version;                                     // of Kalvor
    std::string host;                                        // the machine that ran it
    std::vector<std::pair<std::string, std::string>> labels; // given by the operator
};

// The identity of a run made with these form values. comDevice: the serial device behind the
// COM port ("" over a socket). The host name is this machine's.
RunIdentity IdentityOf(const FormValues& values, int delayMs, const std::string& version,
                       const std::string& comDevice);

// "KEY=VALUE" as a label; false (and nothing set) when there is no '=' or the key is empty.
bool ParseLabel(const std::string& text, std::pair<std::string, std::string>& label);

// A short form of the target for file names: "udp-127.0.0.1-4001", "COM1".
std::string TargetFileName(const RunIdentity& identity);

} // namespace kalvor
