// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "Certify.h"
#include "TargetOptions.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// The command line of a certification: the link named as the other commands name it, the
// sign's own address, the reports, and the few knobs of the battery.
namespace kalvor::certify {

struct CertifyCommandLine {
    CertifyOptions options;
    // --serial PATH: this device stands in for COM1 (the caller points KALVOR_COM1 at it).
    QString serialPath;
    // --sign, --group, --all-signs, --targets: many signs certified at once instead of a link.
    cli::SignSelection signs;
    bool help = false;
    bool version = false;
};

// Reads the arguments (the program name first, as in argv). On a mistake returns nullopt and
// sets error to a one-line reason.
std::optional<CertifyCommandLine> ParseCertifyCommandLine(const QStringList& arguments,
                                                          QString& error);

// The text --help prints.
QString CertifyUsage();

// `kalvor-cli certify ARGUMENTS...`: reads the arguments that follow the command's name, runs
// the battery and returns the exit status (usage errors on stderr with a pointer to --help).
// stopRequested (may be empty) is asked between exchanges: true stops the battery cleanly.
int RunCertifyCommand(const QStringList& arguments,
                      const std::function<bool()>& stopRequested = {});

} // namespace kalvor::certify
