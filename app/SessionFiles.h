// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "LogStore.h"

#include <QDateTime>
#include <QString>

#include <memory>
#include <vector>

// The files of the activity log, one per session of the window, in the folder where the XDG base
// directory rules put a program's logs: $XDG_STATE_HOME/kalvor (~/.local/state/kalvor by
// default).
//
// A session's file is named kalvor-<yyyyMMdd-HHmmss>-<process id>.open.log while the session
// runs, and holds a lock on it; when the session ends normally the file loses ".open". A file
// still named ".open" that nobody holds is the log of a session that did not end normally (the
// process was killed, or the machine went down). The last kKeptSessions sessions are kept, and
// at most kKeptSessionBytes of them; the oldest go first, never a session still running.
namespace kalvor {

inline constexpr int kKeptSessions = 20;
inline constexpr qint64 kKeptSessionBytes = qint64(2) << 30;

// $XDG_STATE_HOME/kalvor; XDG_STATE_HOME unset, empty or not an absolute path means
// ~/.local/state.
QString LogFolder();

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
};

// Makes the file of a new session in the folder (and the folder if need be).
NewSession StartSession(const QString& folder);

// The sessions' files in the folder, newest first; files of other names are left out.
std::vector<SessionInfo> ListSessions(const QString& folder);

// Deletes the oldest sessions' files beyond the bounds; running sessions (and keepPath, this
// window's own) are never deleted. Returns how many files were deleted.
int PruneSessions(const QString& folder, const QString& keepPath = {},
                  int keepSessions = kKeptSessions, qint64 keepBytes = kKeptSessionBytes);

} // namespace kalvor
