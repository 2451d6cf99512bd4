// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <ctime>
#include <string>

// Time stamps of the activity log. The window's log pane and the command-line program write
// their entries the same way: the stamp, " - ", the text.
namespace kalvor {

// Local time of the given moment, "%Y/%m/%d %H:%M:%S"; empty when the conversion fails.
std::string LogTimeStamp(std::time_t when);
// The same for the present moment.
std::string LogTimeStamp();

// One entry of the activity log, without its line end: the stamp, " - ", then the text.
std::string LogEntryText(const std::string& text);

} // namespace kalvor
