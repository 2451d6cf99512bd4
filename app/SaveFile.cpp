// SPDX-License-Identifier: GPL-3.0-or-later

#include "SaveFile.h"

#include <QDir>
#include <QSaveFile>

namespace kalvor {

// QSaveFile writes to a temporary file. fail reports QSaveFile's own error, so it is used only for
// open and commit. When write fails, the error it set is kept, and cancelWriting keeps the target
// untouched.
bool SaveFile(const QString& path, QString& error,
              const std::function<bool(QIODevice& device, QString& error)>& write) {
    QSaveFile file(path);
    const auto fail = [&] {
        error = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), file.errorString());
        return false;
    };
    if (!file.open(QIODevice::WriteOnly))
        return fail();
    if (!write(file, error)) {
        file.cancelWriting();
        return false;
    }
    if (!file.commit())
        return fail();
    return true;
}

} // namespace kalvor
