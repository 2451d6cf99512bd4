// SPDX-License-Identifier: GPL-3.0-or-later

#include "FormValues.h"

#include "TextCodec.h"

namespace kalvor {

// 0 and 1 pick Serial and Udp; every other index, negatives included, gives Tcp (-1 or 7 both give
// Tcp).
LinkMode LinkModeFromIndex(int index) {
    switch (index) {
    case 0:
        return LinkMode::Serial;
    case 1:
        return LinkMode::Udp;
    default:
        return LinkMode::Tcp;
    }
}

int FormValues::TargetPort() const {
    return AtoI(targetPortText);
}

DisplayFrame BuildFormFrame(const FormValues& values) {
    // An empty attribute text gives a zero byte; a longer one gives only its first byte ("AB"
    // sends 'A').
    const Byte attribute = values.attribute.empty() ? Byte{0} : Byte(values.attribute[0]);
    return BuildDisplayFrame(values.address, attribute, values.message);
}

std::string VersLine(const FormValues& values) {
    return std::string(values.linkMode == LinkMode::Udp ? "UDP" : "TCP") + " vers " +
           values.ipText + ":" + std::to_string(values.TargetPort());
}

} // namespace kalvor
