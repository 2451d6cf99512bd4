// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "Answer.h"
#include "DisplayFrame.h"
#include "FormValues.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

// The road to the sign, as the frame code sees it. The channels implement these: a serial link
// over the one port the window keeps open, a socket link made for one exchange.
namespace kalvor {

class IRawLink;

class ILink {
public:
    virtual ~ILink() = default;

    // Serial: opens the port with the form's settings when it is closed. Sockets: connects,
    // within the exchange's one-second budget. False when the link is not usable.
    virtual bool Open() = 0;
    // Up to and including the first ETX, then the checksum byte when withChecksum.
    // False when the write failed (a serial write never reports failure).
    virtual bool Send(const DisplayFrame& frame, bool withChecksum) = 0;
    // Waits for the sign's answer to the frame just sent and says what came.
    virtual Answer AwaitFrameAnswer() = 0;
    // Sockets: ends the exchange (once; also done on destruction). Serial: the port stays open.
    virtual void Close() = 0;
    // Why the last Open or Send failed: "ERR #n" for sockets, the device and the reason in
    // plain words (UTF-8) for the serial port. Empty when nothing failed.
    virtual std::string ErrorText() const = 0;
    // The same failure in plain words for the operator (UTF-8), where the link has more to say
    // than ErrorText; empty otherwise.
    virtual std::string ErrorDetail() const { return {}; }
    // Answer bytes that arrived before this exchange's frame was written and were set aside
    // (late answers to earlier frames). Zero on links made fresh for each exchange.
    virtual int LateAnswerBytes() const { return 0; }
    // The link's raw side, for tools that put on the line what no frame builder makes;
    // null when the link has none.
    virtual IRawLink* Raw() { return nullptr; }
};

// Bytes as they are, and the answer as it comes: for probing a sign with split frames, noise
// and broken checksums. Used between Open() and Close() of the link that gave it.
class IRawLink {
public:
    virtual ~IRawLink() = default;
    // Throws away answer bytes that wait unread (a serial line kept open); nothing to do on a
    // link made for one exchange.
    virtual void DiscardInput() = 0;
    // Puts the bytes on the line exactly as given, in one write (one datagram over UDP), within
    // the link's time-out counted from now. False when they could not be written.
    virtual bool WriteRaw(const std::vector<Byte>& bytes) = 0;
    // Waits up to `wait` from now for the sign's answer and returns it as the link reads an
    // answer: one byte from the serial line, one receive of at most 10 bytes from a socket.
    // Empty on silence, a closed connection or an error.
    virtual std::vector<Byte> AwaitAnswer(std::chrono::milliseconds wait) = 0;
};

// The links the window owns: the serial port for its whole life, a socket per exchange.
class ISignLinks {
public:
    virtual ~ISignLinks() = default;
    virtual std::unique_ptr<ILink> LinkFor(const FormValues& values) = 0;
};

} // namespace kalvor
