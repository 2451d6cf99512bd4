// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "Answer.h"
#include "DisplayFrame.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Frames and answers read back from the line, for tools that watch traffic Kalvor did not send
// (a monitor on a tapped serial line, a proxy in front of a network sign): what a frame says,
// and where frames and answers begin and end in a stream of bytes.
namespace kalvor {

struct FrameView {
    bool startsWithStx = false;
    int address = -1; // -1 when the bytes stop before it
    int attribute = -1;
    bool hasEtx = false;
    std::optional<Byte> checksum; // the byte after the first ETX, when one came
    std::optional<Byte> expected; // the checksum of the bytes up to the ETX
    std::optional<int> xorStep;   // an XOR test frame: its step
    std::string text;             // the text the sign shows, UTF-8 (escapes undone)

    bool ChecksumValid() const { return checksum && expected && *checksum == *expected; }
};

// Reads a frame: STX, address, attribute, body, CR, ETX, checksum. SO c in the body stands for
// c + 0x80, ETB for '|'; the bytes are Windows-1252.
FrameView ReadFrame(const std::vector<Byte>& bytes);

// The body's text as the sign shows it (UTF-8).
std::string UnescapeBodyText(const Byte* body, std::size_t size);

// The kind of an answer made of these bytes: ACK or NAK alone, other bytes, nothing.
AnswerKind KindOfAnswer(const std::vector<Byte>& bytes);

// Cuts a byte stream that carries both directions of a line (frames and the sign's answers)
// into frames and answers. A frame runs from STX to the first ETX, then the one byte that
// follows within kChecksumGap is its checksum; bytes outside frames are answers, one piece per
// burst (a gap of kChecksumGap ends it). Bounded: a frame that reaches kMaxPieceBytes without
// its ETX is given out as it is.
class CLineSplitter {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kChecksumGap{20};
    static constexpr std::size_t kMaxPieceBytes = 300;

    struct Piece {
        bool frame = false;
        std::vector<Byte> bytes;
        Clock::time_point at; // when its first byte came
    };

    // Takes bytes that came at `at`; returns the pieces they complete.
    std::vector<Piece> Feed(const std::vector<Byte>& bytes, Clock::time_point at);
    // Ends a piece whose gap ran out by `now` (call it every few milliseconds).
    std::vector<Piece> Flush(Clock::time_point now);
    // Ends whatever is pending.
    std::vector<Piece> Finish();

private:
    enum class State { Idle, InFrame, AwaitChecksum, InAnswer };
    void Give(std::vector<Piece>& out, bool frame);

    State m_state = State::Idle;
    std::vector<Byte> m_bytes;
    Clock::time_point m_first;
    Clock::time_point m_last;
};

} // namespace kalvor
