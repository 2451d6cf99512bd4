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
    return LogTimeStamp(std::time(nullptr));
}

std::string LogEntryText(const std::string& text) {
    return LogTimeStamp() + " - " + text;
}

} // namespace kalvor
