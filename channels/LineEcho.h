// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "Answer.h"
#include "DisplayFrame.h"
#include "Rs485.h"

#include <QtGlobal>

#include <chrono>
#include <optional>
#include <vector>

// The sign's answer on a serial line that may be shared. An adapter that hears its own
// transmission hands the frame back first: with echo handling on, that echo is read back
// within the frame's line time plus kEchoMargin and compared byte for byte, and only then is
// the answer awaited. A missing or changed echo is an answer kind of its own, never an ACK or
// a NAK. Without echo handling an echo still shows for what it is (kind Echo), and on a
// shared line bytes where one answer byte belongs read as a collision.
namespace kalvor {

class CPortCom;

inline constexpr std::chrono::milliseconds kEchoMargin{50};
// After a first answer byte that is neither ACK nor NAK: how long more bytes of the same
// burst are gathered, beyond two character times.
inline constexpr std::chrono::milliseconds kAnswerTailWait{20};

// The time `bytes` characters take on the line, as bounded here: 11 bits a character with
// parity, 10 without (start bit, data, parity, stop bit).
std::chrono::microseconds SerialLineTime(quint32 speed, std::size_t bytes, bool parity);

// Reads the echo of `sent`, until `deadline`. Nothing when it came back whole; otherwise the
// answer to report: EchoMissing (nothing, less than was sent, or the sign's ACK or NAK where
// the echo belongs), EchoDiffers (a byte changed: another talker on the line), with the bytes
// read.
std::optional<Answer> ReadEcho(CPortCom& port, const std::vector<Byte>& sent,
                               std::chrono::steady_clock::time_point deadline);

// Reads the answer to `sent` on the serial port: the first byte within the read time-out (or
// within `wait` when one is given), then, when it begins an echo of the frame or the line is
// shared and it is not ACK or NAK, what follows in the same burst.
Answer ReadSerialAnswer(CPortCom& port, const std::vector<Byte>& sent, const ComLine& line,
                        std::optional<std::chrono::milliseconds> wait = std::nullopt);

// The kind of answer bytes read after `sent` went out: an echo of the frame, a collision on a
// shared line, or the kind of a single byte.
AnswerKind ClassifySerialAnswer(const std::vector<Byte>& bytes, const std::vector<Byte>& sent,
                                bool sharedLine);

} // namespace kalvor
