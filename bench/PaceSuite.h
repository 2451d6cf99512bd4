// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QJsonObject>
#include <QString>

// The pace of the loop test, measured against what the machine gives an idle timer in the same
// run. The rows (the operator window offscreen and, with a display, on X; the headless form;
// the idle timer itself) run in turns of a few seconds each, every turn in a fresh process, so
// that each row and its baseline see the same machine. The simulator runs here, in a child
// process of its own.
namespace kalvor::bench {

struct PaceSuiteOptions {
    double secondsPerRow = 10;
    int rounds = 5;
    // Run the window rows on X too (QT_QPA_PLATFORM=xcb on $DISPLAY).
    bool onDisplay = false;
    QString displayName; // how the figures name the display ("Xvfb", "xcb")
};

QJsonObject RunPaceSuite(const PaceSuiteOptions& options);

} // namespace kalvor::bench
