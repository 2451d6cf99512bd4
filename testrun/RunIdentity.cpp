// SPDX-License-Identifier: GPL-3.0-or-later

#include "RunIdentity.h"

#include "TextCodec.h"

#include <QString>
#include <QSysInfo>

#include <cctype>

namespace kalvor {

// IdentityOf fills only the fields of the chosen link, so over a socket comDevice and parity stay
// empty. The labels are left empty for the caller to add.
RunIdentity IdentityOf(const FormValues& values, int delayMs, const std::string& version,
                       const std::string& comDevice) {
    RunIdentity id;
    switch (values.linkMode) {
    case LinkMode::Serial:
        id.link = "serial";
        // The target starts with "COM" and the number, so that TargetFileName can cut it at the
        // first space. The device, when known, follows in parentheses, as in "COM1
        // (/dev/ttyUSB0)".
        id.target = "COM" + std::to_string(values.ComNumber());
        if (!comDevice.empty())
            id.target += " (" + comDevice + ")";
        id.comDevice = comDevice;
        id.parity = values.serial.useParity ? "7E1" : "8N1";
        break;
    case LinkMode::Udp:
    case LinkMode::Tcp:
        id.link = values.linkMode == LinkMode::Udp ? "udp" : "tcp";
        id.target = values.ipText + ":" + std::to_string(values.TargetPort());
        break;
    }
    id.address = values.address;
    // Only the first character of the attribute is kept. It is converted to UTF-8 because
    // RunIdentity holds UTF-8 texts.
    id.attribute = Cp1252ToUtf8(values.attribute.substr(0, 1));
    id.message = Cp1252ToUtf8(values.message);
    id.useXor = values.useXor;
    id.waitAck = values.waitAck;
    id.delayMs = delayMs;
    id.version = version;
    id.host = QSysInfo::machineHostName().toStdString();
    return id;
}

bool ParseLabel(const std::string& text, std::pair<std::string, std::string>& label) {
    const std::size_t eq = text.find('=');
    // A leading '=' gives an empty key and is refused. An empty value ("KEY=") is accepted. Only
    // the first '=' splits, so "A=b=c" gives key "A" and value "b=c".
    if (eq == std::string::npos || eq == 0)
        return false;
    label = {text.substr(0, eq), text.substr(eq + 1)};
    return true;
}

std::string TargetFileName(const RunIdentity& identity) {
    std::string name = identity.link == "serial"
                           ? identity.target.substr(0, identity.target.find(' '))
                           : identity.link + "-" + identity.target;
    for (char& c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-'))
            c = '-';
    return name;
}

} // namespace kalvor
