// SPDX-License-Identifier: GPL-3.0-or-later

#include "OutputPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <optional>
#include <sys/stat.h>

namespace kalvor::cli {

namespace {

// As the system's own limit on links followed in one path.
constexpr int kMaxLinkHops = 40;

// What a path stands for: the file's device and inode, or for a file not yet made the real path
// of its folder and its name. Nothing for "-" and character devices.
struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    QString planned;

    bool operator==(const Identity& other) const {
        return device == other.device && inode == other.inode && planned == other.planned;
    }
};

std::optional<Identity> IdentityOf(const QString& path) {
    if (path.isEmpty() || path == QLatin1String("-"))
        return std::nullopt;
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) == 0) {
        if (S_ISCHR(st.st_mode))
            return std::nullopt;
        return Identity{st.st_dev, st.st_ino, {}};
    }
    // A link to a file not yet made names that file: followed (a bounded number of times).
    QFileInfo info(path);
    for (int hops = 0; hops < kMaxLinkHops && info.isSymLink(); ++hops)
        info = QFileInfo(info.symLinkTarget());
    const QString folder = info.absoluteDir().canonicalPath();
    return Identity{0, 0,
                    (folder.isEmpty() ? info.absolutePath() : folder) + u'/' + info.fileName()};
}

} // namespace

QString SameFileError(const std::vector<NamedPath>& paths) {
    std::vector<std::optional<Identity>> ids;
    ids.reserve(paths.size());
    for (const NamedPath& p : paths)
        ids.push_back(IdentityOf(p.path));
    for (std::size_t i = 0; i < paths.size(); ++i) {
        for (std::size_t j = i + 1; j < paths.size(); ++j) {
            if (!ids[i] || !ids[j] || !(*ids[i] == *ids[j]))
                continue;
            if (!paths[i].output && !paths[j].output)
                continue; // a file read twice is read twice
            if (!paths[i].output || !paths[j].output) {
                const NamedPath& read = paths[i].output ? paths[j] : paths[i];
                const NamedPath& written = paths[i].output ? paths[i] : paths[j];
                return QStringLiteral("%1 would be written over the %2 %3: give another file")
                    .arg(written.option, read.option, read.path);
            }
            const NamedPath& a = paths[i];
            const NamedPath& b = paths[j];
            const QString same =
                a.path == b.path ? a.path : QStringLiteral("%1 and %2").arg(a.path, b.path);
            return QStringLiteral("%1 and %2 name the same file (%3): give each report its own")
                .arg(a.option, b.option, same);
        }
    }
    return {};
}

} // namespace kalvor::cli
