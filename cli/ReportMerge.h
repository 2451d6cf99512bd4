// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QStringList>

// kalvor-cli report merge A.jsonl B.jsonl ... [--junit FILE]: the JSON Lines of runs made
// elsewhere (another bench, another site; --json-file or --json) read back, and one line per
// sign on stdout, its verdict and counts, with one JUnit report of a test suite per sign. A run
// on one link (no "sign" field) is named after its file. The exit status is the worst of the
// signs', as the runs gave it; 2 for a file that cannot be read, naming its line.
namespace kalvor::cli {

int RunReportCommand(const QStringList& args);

} // namespace kalvor::cli
