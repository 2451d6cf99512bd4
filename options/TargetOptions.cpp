// SPDX-License-Identifier: GPL-3.0-or-later

#include "TargetOptions.h"

#include "CliOptions.h"
#include "SafeRead.h"
#include "SignCsv.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

namespace kalvor::cli {

// nullopt means the name is none of these options, so the caller can try other handlers; an empty
// QString means the value was taken; any other text is the usage error. --sign and --group add to
// their lists each time, the last --html wins, and --targets may come only once.
std::optional<QString> ApplySignOption(SignSelection& selection, const QString& name,
                                       const QString& value) {
    if (name == QLatin1String("sign")) {
        // A name of spaces only is refused, but an accepted name is stored untrimmed.
        if (value.trimmed().isEmpty())
            return QStringLiteral("--sign needs the name of a sign of the sign book");
        selection.names << value;
        return QString();
    }
    if (name == QLatin1String("group")) {
        if (value.trimmed().isEmpty())
            return QStringLiteral("--group needs the name of a group of the sign book");
        selection.groups << value;
        return QString();
    }
    if (name == QLatin1String("all-signs")) {
        selection.all = true;
        return QString();
    }
    if (name == QLatin1String("targets")) {
        if (value.isEmpty())
            return QStringLiteral("--targets needs the name of a CSV file");
        // A second --targets is refused even when it names the same file.
        if (!selection.targetsFile.isEmpty())
            return QStringLiteral("give --targets only once");
        selection.targetsFile = value;
        return QString();
    }
    if (name == QLatin1String("html")) {
        if (value.isEmpty())
            return QStringLiteral("--html needs the name of the file to write");
        selection.htmlPath = value;
        return QString();
    }
    if (name == QLatin1String("jobs")) {
        // One to four digits with an optional plus; anything else reads as 0 and is refused. "+8"
        // gives 8, while "-1", "1.5" and "12345" fail the match; a match still has to fall within
        // 1 to kMaxJobs.
        static const QRegularExpression digits(QStringLiteral(R"(^\+?[0-9]{1,4}$)"));
        const int jobs = digits.match(value).hasMatch() ? value.toInt() : 0;
        if (jobs < 1 || jobs > kMaxJobs)
            return QStringLiteral("--jobs must be a whole number of lines from 1 to %1, not '%2'")
                .arg(kMaxJobs)
                .arg(value);
        selection.jobs = jobs;
        return QString();
    }
    return std::nullopt;
}

// hasLink says a link option was given; empty text lets the sign run go ahead.
QString CheckSignRun(const CliOptions& options, bool hasLink) {
    if (hasLink)
        return QStringLiteral("give either a link (--serial, --udp, --tcp) or signs (--sign, "
                              "--group, --all-signs, --targets), not both");
    if (!options.capturePath.isEmpty())
        return QStringLiteral("--capture records one link: it does not go with --sign, --group, "
                              "--all-signs or --targets");
    return {};
}

// In a run on one link, a nonzero jobs count or an HTML path are options for many signs given
// without any sign.
QString CheckOneLinkRun(const CliOptions& options) {
    if (options.signs.jobs || !options.signs.htmlPath.isEmpty())
        return QStringLiteral("--jobs and --html are for many signs: give --sign, --group, "
                              "--all-signs or --targets");
    return {};
}

namespace {

// A file that does not exist gets its own message; any other read failure names the size cap,
// kMaxTargetsFileBytes in whole MiB.
std::optional<QList<Sign>> TargetsFromFile(const QString& path, QString& why) {
    // Looked at before it is opened, never waited on: a FIFO or a device is refused at once.
    const SmallFile file = ReadSmallFile(path, kMaxTargetsFileBytes);
    if (file.status == SmallFile::Status::Missing) {
        why = QStringLiteral("--targets %1: no such file").arg(path);
        return std::nullopt;
    }
    if (!file.Ok()) {
        why = QStringLiteral("--targets %1: %2 (a CSV file of at most %3 MiB is read)")
                  .arg(path, file.why)
                  .arg(kMaxTargetsFileBytes / (1024 * 1024));
        return std::nullopt;
    }
    const QByteArray& data = file.data;
    QString csvWhy;
    auto signs = SignsFromCsv(data, csvWhy);
    if (!signs) {
        why = QStringLiteral("--targets %1: %2").arg(path, csvWhy);
        return std::nullopt;
    }
    // A CSV that parses but holds no sign is refused like a bad one.
    if (signs->isEmpty()) {
        why = QStringLiteral("--targets %1: no sign in it").arg(path);
        return std::nullopt;
    }
    return signs;
}

} // namespace

// Signs come in a fixed order: --sign names as given, then --group, then --all-signs, then the
// --targets file. A sign of the book picked twice is kept once, where it was first taken, but a
// file's sign whose name is already taken is an error.
std::optional<QList<Sign>> SelectedSigns(const SignSelection& selection, const QString& bookPath,
                                         QString& why) {
    QList<Sign> chosen;
    QSet<QString> taken;
    const auto take = [&](const Sign& sign) {
        if (taken.contains(sign.name))
            return;
        taken.insert(sign.name);
        chosen << sign;
    };
    // The sign book is loaded only when a book selector is given; a run of --targets alone never
    // reads it.
    if (!selection.names.isEmpty() || !selection.groups.isEmpty() || selection.all) {
        // Only read: a book that cannot be read is named and left where it is.
        const SignBookLoad book = LoadSignBook(bookPath, BookAccess::ReadOnly);
        // Any message from the load counts as failure and is flattened to one line.
        if (!book.message.isEmpty()) {
            why = book.message;
            why.replace(u'\n', u' ');
            return std::nullopt;
        }
        for (const QString& name : selection.names) {
            const Sign* sign = FindSign(book.signs, name);
            if (!sign) {
                why = QStringLiteral("--sign %1: no sign of that name in the sign book (%2)")
                          .arg(name, bookPath);
                return std::nullopt;
            }
            take(*sign);
        }
        for (const QString& group : selection.groups) {
            // Every group must hold at least one sign, even when all of its signs were already
            // taken through an earlier selector.
            bool any = false;
            for (const Sign& sign : book.signs)
                if (sign.groups.contains(group)) {
                    take(sign);
                    any = true;
                }
            if (!any) {
                why = QStringLiteral("--group %1: no sign of the sign book is in that group (%2)")
                          .arg(group, bookPath);
                return std::nullopt;
            }
        }
        if (selection.all) {
            if (book.signs.isEmpty()) {
                why = QStringLiteral("--all-signs: the sign book has no sign (%1)").arg(bookPath);
                return std::nullopt;
            }
            for (const Sign& sign : book.signs)
                take(sign);
        }
    }
    if (!selection.targetsFile.isEmpty()) {
        const auto signs = TargetsFromFile(selection.targetsFile, why);
        if (!signs)
            return std::nullopt;
        for (const Sign& sign : *signs) {
            // Checked before take, which would drop the sign silently: a name repeated within the
            // file, or one already picked from the book, stops the run.
            if (taken.contains(sign.name)) {
                why = QStringLiteral("--targets %1: sign '%2' is named twice")
                          .arg(selection.targetsFile, sign.name);
                return std::nullopt;
            }
            take(sign);
        }
    }
    // With no selector given the list is empty, not an error.
    return chosen;
}

} // namespace kalvor::cli
