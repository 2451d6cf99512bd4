// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "Certify.h"
#include "LineRun.h"

#include <functional>
#include <string>

// Certifying every sign of a line at once: the battery as a test of the line run
// (LineTest::Battery), over the links of each sign's line, with the knobs of the battery given
// once for all (answer wait and limit, pauses, checks) and each sign's own link and address.
namespace kalvor::certify {

// Gets the whole certification of a sign as it ends, on the sign's line thread.
using CertifyRunEnded = std::function<void(int sign, const CertifyRun& run)>;
// Gets each check of a sign as it ends, with its exchanges, on the sign's line thread.
using CertifyCheckEnded = std::function<void(int sign, const CheckResult& check)>;

// The battery for the line run. The sign's result gets its checks, the checks counted (run,
// passed or for the record, failed), the timing check's answer time p50 and the summary line
// in lastBox; its verdict: passed only when every check that ran passed and none was cut short
// by a stop.
LineBattery CertifyBattery(const CertifyOptions& base, CertifyRunEnded runEnded = {},
                           CertifyCheckEnded checkEnded = {});

// How the reports name a sign's link: "udp 127.0.0.1:4001", "COM3 (/dev/ttyUSB0) at 1200 Bd 7E1".
std::string CertifyLinkName(const FormValues& form);

// A check as the line's reports show it.
SignCheck SignCheckOf(const CheckResult& check);

// The sign's verdict in the line: link_failed, failed (a check failed), not_run (stopped before
// any check ran), failed too when stopped half way (a certification not finished has not
// passed), passed otherwise.
SignVerdict LineVerdictOf(const CertifyRun& run);

} // namespace kalvor::certify
