// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QString>

#include <chrono>
#include <optional>
#include <sys/types.h>

// An answer a sign may still owe when a serial port is let go: the last frame went out and no
// answer came for it (yet). The ACK says nothing of the frame it answers, so a late one must not
// reach the next program on the device as the answer to that program's first frame. The
// process that lets the port go leaves a note: the device and the time until which the answer
// may still come. The next Kalvor process to open the device takes the note and listens out
// that time before its first frame; what comes meanwhile is set aside as late.
//
// One note per device (by device number) in a folder private to the user:
// $XDG_RUNTIME_DIR/kalvor (0700), or /tmp/kalvor-<uid> when that is not set. A note is made new
// (O_EXCL, O_NOFOLLOW, 0600) and renamed into place; it is read without following a link or
// waiting, and at most kOwedNoteMaxBytes of it. A folder or note that is not the user's own,
// or looks wrong in any way, is left alone and ignored: a note can hold a frame back, never
// lose one.
namespace kalvor {

using OwedClock = std::chrono::steady_clock; // CLOCK_MONOTONIC: one clock for every process

inline constexpr long kOwedNoteMaxBytes = 512;
// The longest a note may make a frame wait: the longest answer wait there is (10 s) and the
// late-answer window after it. A note that asks for more is not believed.
inline constexpr std::chrono::milliseconds kOwedNoteMaxWait{10500};

// The folder of the notes ($XDG_RUNTIME_DIR/kalvor or /tmp/kalvor-<uid>).
QString OwedAnswerFolder();

// Leaves the note for the device (st_rdev; path for the eye): its answer may come until
// `until`. Replaces an earlier note. False when it could not be left (why says why).
bool LeaveOwedAnswer(dev_t device, const QString& path, OwedClock::time_point until,
                     QString* why = nullptr);

// Removes the device's note, if there is one.
void ForgetOwedAnswer(dev_t device);

// Takes the device's note (it is removed): the time until which its answer may come, when that
// is still to come; none when there is no note, it is stale or it cannot be believed.
std::optional<OwedClock::time_point> TakeOwedAnswer(dev_t device);

} // namespace kalvor
