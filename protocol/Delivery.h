// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "DisplayFrame.h"
#include "Link.h"
#include "StepProbe.h"

#include <chrono>
#include <optional>
#include <string>

// protocol/: the frames (DisplayFrame.h), the text codec, the form as values and the one
// delivery path below, in standard C++. Everything else calls it; it calls nothing above it.
//
// How a frame reaches the sign. This is the whole road, for the Send button and for every
// test step alike:
//
//   1. the link is opened (the serial port, if it is closed) or connected (a socket);
//   2. the frame goes out up to its first ETX, with the checksum byte when "Use XOR" is on;
//   3. with "Wait an ACK" on, the sign's answer is awaited;
//   4. the caller reports what happened, then closes the link (a socket is closed on every
//      path; the serial port stays open).
//
// Deliver() does 1 to 3 and returns what happened, what the sign answered and how long it took;
// only a link that could not be opened is closed here, right after its error text was taken. The
// callers keep what differs: their log texts, boxes, icons and counts.
namespace kalvor {

enum class Outcome {
    LinkFailed,      // the port would not open, the socket would not connect
    WriteFailed,     // the frame could not be written (sockets only)
    Sent,            // written; no answer awaited
    Acknowledged,    // the sign answered ACK
    NotAcknowledged, // no answer, or another byte, within the time-out
};

struct DeliveryOptions {
    bool useXor = true;
    bool waitAck = true;
    // The Send button gives up after a failed write; a test step awaits the answer all the
    // same, and a frame that did not go out then counts as not acknowledged.
    bool stopAfterFailedWrite = true;
    // Marks the link opened, the frame written and the answer read; none when null.
    IStepProbe* probe = nullptr;
};

struct DeliveryResult {
    Outcome outcome = Outcome::LinkFailed;
    bool writeFailed = false;
    // Why the link failed to open or the write failed; empty otherwise.
    std::string errorText;
    // The sign's answer time: from the frame's last byte written (serial: handed to the line;
    // sockets: sent) to the answer's first byte, on a steady clock. Empty when no answer came
    // or none was awaited. A wait for a late answer owed to an earlier frame is not part of
    // it (answer.graceWait).
    std::optional<std::chrono::microseconds> answerTime;
    // Bytes that were waiting before the frame went out, set aside as late answers.
    int lateAnswerBytes = 0;
    // What the sign answered; kind NotAwaited when no answer was awaited.
    Answer answer;
};

DeliveryResult Deliver(ILink& link, const DisplayFrame& frame, const DeliveryOptions& options);

} // namespace kalvor
