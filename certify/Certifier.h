// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "Certify.h"
#include "Link.h"

#include <functional>

// The battery of checks, run in a fixed order over the links a caller gives. Each check sends
// its frames through the one delivery path (Deliver) the window and the command line use, or,
// where it must put on the line what no frame builder makes (a broken checksum, a cut frame,
// noise, a frame in slow pieces), through the links' raw side.
namespace kalvor::certify {

class CCertifier {
public:
    CCertifier(const CertifyOptions& options, ISignLinks& links);

    // Runs every check; onCheck is called as each one ends. When the link cannot be opened
    // at all, nothing is checked and the run says why.
    CertifyRun Run(const std::function<void(const CheckResult&)>& onCheck = {});

    class Private;

private:
    const CertifyOptions& m_options;
    ISignLinks& m_links;
};

// The names of the checks, in the order they run ("default-frame", "attributes", ...).
std::vector<std::string> CheckIds();

// Nearest-rank percentile (0 to 100) of sorted values; zero for none.
Microseconds Percentile(const std::vector<Microseconds>& sorted, double percent);

// "48-52, 60, 127": numbers in ascending order as ranges.
std::string RangesText(const std::vector<int>& sortedNumbers);

// Bytes as upper-case hex pairs separated by blanks: "02 30 30".
std::string HexBytes(const std::vector<Byte>& bytes);

// "0.21 ms", "12.4 ms", "1.002 s".
std::string DurationText(Microseconds time);

} // namespace kalvor::certify
