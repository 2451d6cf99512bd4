// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "SignBook.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The signs a command runs on, when it runs on more than one link: --sign NAME (again for more),
// --group G, --all-signs from the sign book, --targets FILE (the book's CSV columns, only name
// and link required), and --jobs N, the lines run at once.
namespace kalvor::cli {

struct CliOptions;

inline constexpr int kMaxJobs = 256;
// A targets file is read up to the size of a sign book's CSV: the book's export is a targets
// file.
inline constexpr qint64 kMaxTargetsFileBytes = kMaxSignBookBytes;

struct SignSelection {
    QStringList names;
    QStringList groups;
    bool all = false;
    QString targetsFile;
    std::optional<int> jobs;
    QString htmlPath; // --html: a page with a row per sign

    // True when the command runs on signs rather than on one link.
    bool Any() const {
        return !names.isEmpty() || !groups.isEmpty() || all || !targetsFile.isEmpty();
    }
};

// Takes one of the options above. Empty when the option is none of them; otherwise an empty
// string when it was taken, or why not in one line.
std::optional<QString> ApplySignOption(SignSelection& selection, const QString& name,
                                       const QString& value);

// Why the command line cannot run on signs as it stands; empty when it can. hasLink: a link
// option (--serial, --udp, --tcp) was given too.
QString CheckSignRun(const CliOptions& options, bool hasLink);
// Why the options of many signs cannot go with a command on one link; empty when none is given.
QString CheckOneLinkRun(const CliOptions& options);

// The signs the selection names, each once, in the order named: the book's signs (--sign in
// the order given, then --group and --all-signs in the book's order), then those of the
// targets file. On failure, why in one line.
std::optional<QList<Sign>> SelectedSigns(const SignSelection& selection, const QString& bookPath,
                                         QString& why);

} // namespace kalvor::cli
