// SPDX-License-Identifier: GPL-3.0-or-later

#include "LogTime.h"

namespace kalvor {

std::string LogTimeStamp(std::time_t when) {
    std::tm local{};
    if (when == std::time_t(-1) || localtime_r(&when, &local) == nullptr)
        return {};
    char buffer[128];
    const std::size_t length = std::strftime(buffer, sizeof buffer, "%Y/%m/%d %H:%M:%S", &local);
    return std::string(buffer, length);
}

std::string LogTimeStamp() {
    // Entries come in bursts within one second: the stamp is made once per second.
    thread_local std::time_t cachedSecond = std::time_t(-1);
    thread_local std::string cachedStamp;
    const std::time_t now = std::time(nullptr);
    if (now != cachedSecond || now == std::time_t(-1)) {
        cachedStamp = LogTimeStamp(now);
        cachedSecond = now;
    }
    return cachedStamp;
}

std::string LogEntryText(const std::string& text) {
    return LogTimeStamp() + " - " + text;
}

} // namespace kalvor
