// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "Certify.h"
#include "LineTestDlg.h"
#include "SignsDlg.h"

#include <QStringList>

// A sign of the book read as start-up options: its link and frame become the options that
// name them (SignArguments), read by the window's own option parser, the host looked up.
// Built into the window's program (it uses the option parser of the command line).
namespace kalvor {

// The sign's form, with more options read after the sign's own (they win where they may).
std::optional<SignForm> SignFormFromOptions(const Sign& sign, const QStringList& more,
                                            QString& why);

// kalvor --sign NAME: the sign of that name in the book at bookPath, read with the other
// options of the line. Empty with why when the book or the sign cannot be used.
std::optional<SignForm> StartSign(const QString& name, const QStringList& otherArgs,
                                  const QString& bookPath, QString& why);

// The line test's services as the program gives them: the signs made targets and their links
// as kalvor-cli makes them, and the certification with the battery's knobs (its defaults
// unless told).
LineTestServices ProgramLineTestServices(const certify::CertifyOptions& battery = {});

} // namespace kalvor
