// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QByteArray>
#include <QString>

// Reading a small file that someone else may have put in our way: opened without blocking (a
// FIFO never hangs us), taken only when it is a regular file, and read up to a bound (a link to
// a device is never read without end).
namespace kalvor {

enum class ReadResult {
    Ok,
    Missing,    // no such file
    NotRegular, // a FIFO, a device, a folder, or (with noLinks) a link
    TooLarge,   // larger than the bound
    Failed,     // any other error; the text says which
};

// Reads the whole file into `bytes`. With noLinks, a symbolic link is refused without being
// followed. `error` holds the reason for any result but Ok.
ReadResult ReadSmallFile(const QString& path, qint64 maxBytes, QByteArray& bytes, QString& error,
                         bool noLinks = false);

// Opens a file of ours for reading: never through a link, never blocking, a regular file only.
// The descriptor, or -1 with errno set (ELOOP for a link, EINVAL for anything not regular).
int OpenOwnFileForReading(const QString& path);

} // namespace kalvor
