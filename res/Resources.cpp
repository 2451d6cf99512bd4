// SPDX-License-Identifier: GPL-3.0-or-later

#include "Resources.h"

#include "DialogTemplate.h"

#include <QFile>

namespace kalvor::res {

QString IconPath(int iconId) {
    // The id is written in decimal, so icon 128 gives ":/kalvor/icons/128.svg".
    return QStringLiteral(":/kalvor/icons/%1.svg").arg(iconId);
}

bool HasIcon(int iconId) {
    return QFile::exists(IconPath(iconId));
}

QString String(int id) {
    const std::string_view text = LoadString(id);
    // The size is passed with the data, so the text needs no terminating zero.
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

} // namespace kalvor::res
