// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "CertifyCommandLine.h"

#include <functional>
#include <iosfwd>

// `kalvor-cli certify` on many signs at once (--sign, --group, --all-signs, --targets): every
// sign certified on its own line's thread, the signs of one serial line in turn. Each check as
// it ends, prefixed with its sign's name (a table row "[name] ...", or a JSON Lines event with a
// "sign" field), a summary per sign and one for the line; one JUnit file with a test suite per
// sign, one HTML page with a row per sign and its checks below. The exit status is the worst
// of the signs'.
namespace kalvor::certify {

// stopRequested (may be empty) is asked every few tens of milliseconds: true stops every sign
// after its exchange in progress. A closed output stops them too.
int RunCertifyLine(const CertifyCommandLine& commandLine,
                   const std::function<bool()>& stopRequested, std::ostream& out,
                   std::ostream& err);

} // namespace kalvor::certify
