// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "LogStore.h"
#include "Preferences.h"
#include "SessionSummary.h"

#include <QDateTime>
#include <QString>

#include <memory>
#include <vector>

// The files of the activity log, one per session of the window, in the folder where the XDG base
// directory rules put a program's logs: $XDG_STATE_HOME/kalvor (~/.local/state/kalvor by
// default). Folders made here are the user's only (0700), and so are the files (0600).
//
// A session's file is named kalvor-<yyyyMMdd-HHmmss>-<process id>.open.log while the session
// runs, and holds a lock on it; when the session ends normally the file loses ".open", and a
// summary of it (kalvor-....summary) is left beside it. A file still named ".open" that nobody
// holds is the log of a session that did not end normally (the process was killed, or the
// machine went down). Only regular files are taken for sessions: a link or anything else
// planted under such a name is left alone.
//
// What is kept (PruneSessions): sessions whose last entry is within LogRetention::days, their
// files (log, summary, runs and captures) within LogRetention::bytes together, the oldest going
// first. Sessions still running are never touched nor counted; the last kAlwaysKeptSessions
// finished sessions stay whatever their size and age; a session that did not end normally
// stays for LogRetention::days whatever the size; a session with a failed run stays its first
// kFailedRunKeptDays days. A session larger than the bytes on its own never makes smaller ones
// go: kept whatever its size, it is not counted; else it goes first. A session that exchanged
// nothing with a sign removes its own file when it ends, and its captures go at the next prune.
namespace kalvor {

inline constexpr int kAlwaysKeptSessions = 5;
inline constexpr int kFailedRunKeptDays = 7;

// $XDG_STATE_HOME/kalvor; XDG_STATE_HOME unset, empty or not an absolute path means
// ~/.local/state.
QString LogFolder();

// Makes the folder and any missing folder above it, each 0700. False, with the reason, when it
// is not a folder at the end; `warning` is set when other users can write into it.
bool MakePrivateFolder(const QString& folder, QString& error, QString& warning);

struct SessionInfo {
    enum class State {
        Ended,     // ended normally
        DidNotEnd, // did not end normally
        Running,   // still being written (this or another window)
    };
    QString path;
    QDateTime started;
    qint64 bytes = 0;
    State state = State::Ended;
    int sequence = 0; // among sessions begun in the same second by one process
    QDateTime modified;
};

struct NewSession {
    std::unique_ptr<CSessionLines> lines; // null when the file could not be made
    QString error;                        // then why
    QString warning;                      // the folder can be written by others
};

// Makes the file of a new session in the folder (and the folder if need be).
NewSession StartSession(const QString& folder);

// The sessions' files in the folder, newest first; files of other names are left out.
std::vector<SessionInfo> ListSessions(const QString& folder);

// Deletes the sessions' files that are kept no longer (see above); running sessions (and
// keepPath, this window's own) are never deleted. Returns how many sessions were deleted.
int PruneSessions(const QString& folder, const QString& keepPath = {},
                  const LogRetention& keep = {},
                  const QDateTime& now = QDateTime::currentDateTime());

// Deletes a session's file, its summary, its runs' files and its captures (regular files only).
bool RemoveSession(const QString& path);

// The captures of a session, in the folder's "captures" folder, named after its log: the whole
// session's ("kalvor-20260131-140500-4242.pcapng") and its last run's (".run.pcapng").
QString SessionCapturePath(const QString& sessionLogPath, bool lastRun);

} // namespace kalvor
