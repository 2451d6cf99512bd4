// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QByteArray>
#include <QString>

// Reading a file that another user may have put in our way. The path is looked at before it is
// opened and the open never waits (O_NONBLOCK, no controlling terminal): a FIFO, a device, a
// folder or a link to one is refused with a reason instead of hanging Kalvor or feeding it an
// endless stream, and a regular file is read up to a bound. Use it for every configuration,
// preferences and state file Kalvor reads.
namespace kalvor {

// Whether a symbolic link at the path is followed to its file.
enum class LinkPolicy {
    Follow, // a link to a regular file is read (a configuration kept elsewhere and linked)
    Refuse, // the path itself must be a regular file (lock files, world-writable folders)
};

struct SmallFile {
    enum class Status {
        Read,       // data holds the whole file
        Missing,    // nothing at the path
        NotRegular, // a FIFO, device, folder, socket, or a link refused by the policy
        TooLarge,   // larger than the bound
        Failed,     // could not be opened or read (permission, I/O error)
    };
    Status status = Status::Missing;
    QByteArray data;
    // Not Read: why, to put after "could not be read": "it is a FIFO", "it is larger than
    // 1048576 bytes", "Permission denied".
    QString why;

    bool Ok() const { return status == Status::Read; }
};

// The whole file when it is a regular file of at most maxBytes bytes.
SmallFile ReadSmallFile(const QString& path, qint64 maxBytes,
                        LinkPolicy links = LinkPolicy::Follow);

// For files too large to hold at once (a session log): a descriptor of the regular file at the
// path, opened read-only, non-blocking and close-on-exec, or -1 with why set (the same reasons
// as ReadSmallFile). The caller closes it; its size is the caller's fstat away.
int OpenRegularFile(const QString& path, QString& why, LinkPolicy links = LinkPolicy::Follow);

// "a FIFO", "a character device", "a folder", ... for a file's st_mode.
QString FileTypeName(unsigned int mode);

} // namespace kalvor
