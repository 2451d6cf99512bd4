// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "CliOptions.h"
#include "LineRun.h"
#include "SignBook.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Signs of the book made targets of a line run, for the command line and the window alike:
// each sign's link and frame read as the start-up options read them (the host looked up), over
// the options of the run for all the sign does not name; a device path given a COM number of
// its own (KALVOR_COM<n>, from COM20 down, never one a sign names); and the line each sign is
// on, so that the signs of one device take turns.
namespace kalvor::cli {

// The targets, in the order of the signs; `each` (when given) gets every sign's options. On
// failure, why in one line, naming the sign.
std::optional<std::vector<LineTarget>> MakeLineTargets(const QList<Sign>& signs,
                                                       const CliOptions& base,
                                                       std::vector<CliOptions>* each, QString& why);

// How a serial port's reason for not opening reads where the line run is shown (the device
// path given or empty): the terminal's wording, or the window's as it stands when empty.
using OpenErrorText = std::function<QString(const QString& why, const QString& devicePath)>;

// The links of one line: the serial port opened (again) when a sign's settings differ from the
// last sign's, a socket per exchange. Made on the line's own thread.
std::unique_ptr<ILineLinks> MakeLineLinks(OpenErrorText openError = {});

} // namespace kalvor::cli
