// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Shell completions of kalvor-cli, made from its option table: `kalvor-cli completion
// bash|zsh|fish` prints the script (the build writes the packaged files the same way). The
// scripts ask `kalvor-cli completion words com|sign` for what changes on the machine.
namespace kalvor::cli {

// The script for "bash", "zsh" or "fish"; nullopt for another shell.
std::optional<QString> CompletionScript(const QString& shell);

// The words a value may take: "com" the COM ports of the mapping (all of them when none is
// mapped), "sign" the signs of the sign book, "group" its groups, "check" the checks of certify,
// one a line. Reads, never changes, the mapping and the book, and never waits on them.
QStringList CompletionWords(const QString& kind);

// `kalvor-cli completion ARGUMENTS...`; returns the exit status.
int RunCompletionCommand(const QStringList& arguments);

} // namespace kalvor::cli
