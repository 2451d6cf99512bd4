// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QIODevice>
#include <QString>

#include <functional>

// Writes a file the way a save must: into a temporary file beside it, which takes the file's
// place only when everything was written, so a failed save leaves the old file as it was.
namespace kalvor {

// write puts the content into the device and returns false (with error set) when it cannot.
// Returns false with error naming the file and the reason when the save fails.
bool SaveFile(const QString& path, QString& error,
              const std::function<bool(QIODevice& device, QString& error)>& write);

} // namespace kalvor
