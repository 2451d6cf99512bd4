// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QByteArray>
#include <QString>

// Kalvor's configuration folder and the files it writes there, private to the user: a folder
// it makes is 0700 (its missing parents too, as the XDG base directory rules ask), a file it
// writes is 0600 and goes in whole (a new file renamed over the old name, never written through
// a link or a FIFO someone left under that name). A folder other users may write to is used
// all the same, with one warning line, and nothing in it is followed.
namespace kalvor {

// $XDG_CONFIG_HOME/kalvor (~/.config/kalvor).
QString ConfigFolder();

// Makes the folder and its missing parents with mode 0700; a folder that is there keeps its
// mode. False with why when it cannot be made or is not a folder.
bool MakePrivateFolder(const QString& folder, QString& why);

// Whether users other than its owner may add or replace names in the folder (group or others
// may write to it and it has no sticky bit), or it belongs to another user.
bool FolderSharedWithOthers(const QString& folder);

// "The configuration folder /x can be written by other users: ..." the first time a folder is
// asked about in this process and is shared with others; empty otherwise.
QString SharedFolderWarning(const QString& folder);

// Writes the whole file: a new 0600 file beside it, synced, renamed over the name. A link at
// the name is replaced, never followed. False with why on failure (the old file is untouched).
bool WritePrivateFile(const QString& path, const QByteArray& data, QString& why);

// Where a save of the file goes: a link at the path, in a folder that is the user's alone, to
// a file kept elsewhere (a folder of dotfiles) is saved through, to the file it leads to, and
// stays a link; anywhere else the path itself, its link replaced.
QString SaveTarget(const QString& path);

// An exclusive flock() on a lock file of its own (path, 0600, made when missing, never through a
// link), held while the object lives. Waits up to about a second for another holder.
class CFileLock {
public:
    explicit CFileLock(const QString& path);
    ~CFileLock();
    CFileLock(const CFileLock&) = delete;
    CFileLock& operator=(const CFileLock&) = delete;

    bool Held() const { return m_fd >= 0; }
    QString Why() const { return m_why; }

private:
    int m_fd = -1;
    QString m_why;
};

} // namespace kalvor
