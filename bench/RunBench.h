// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "SimProcess.h"

#include <QJsonObject>
#include <QString>

#include <chrono>

// The benchmarks of the test runs and the frame code; each returns its figures as JSON.
namespace kalvor::bench {

class CBenchForm;

// The Mode list's indexes, as the benchmarks loop over them, and their names in the figures.
inline constexpr int kLinkSerial = 0;
inline constexpr int kLinkUdp = 1;
inline constexpr int kLinkTcp = 2;
const char* LinkName(int link);
// "udp", "tcp" or "pty"; -1 for anything else.
int LinkIndex(const QString& name);
// Aims the headless form at the simulator over the link (the pty is opened at once, as the
// window opens its port at start-up: no step pays for it).
void AimAt(CBenchForm& form, const SimAddress& sim, int link);

// Step cost with a silent sign, and the full XOR test on each link. (The pace of the loop
// test is measured by the pace suite, PaceSuite.h.)
QJsonObject RunLinkSuite();
// Steps performed back to back over UDP: memory and descriptors along the way.
QJsonObject RunLongRun(int steps);
// Build (escape and checksum included) and render of one frame.
QJsonObject RunFrames();

} // namespace kalvor::bench
