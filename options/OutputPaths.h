// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QString>

#include <vector>

// The files one command line names, checked against each other before anything is opened: two
// reports written to one file would leave only the last of them (`--junit X --json-file X`),
// and a report written over an input (`report merge a.jsonl --junit a.jsonl`) destroys it.
// Files are compared as the system sees them (device and inode, through links), a file not yet
// made by its folder's real path and its name; "-" (standard output) and character devices (a
// terminal, /dev/null) take any number of writers and are never a clash.
namespace kalvor::cli {

struct NamedPath {
    QString option; // "--junit", or "input" for a file read
    QString path;
    bool output = true;
};

// Empty, or the usage error naming the two options and the file.
QString SameFileError(const std::vector<NamedPath>& paths);

} // namespace kalvor::cli
