// SPDX-License-Identifier: GPL-3.0-or-later

#include "FrameView.h"

#include "TextCodec.h"

namespace kalvor {

std::string UnescapeBodyText(const Byte* body, std::size_t size) {
    std::string bytes;
    bytes.reserve(size);
    for (std::size_t i = 0; i < size; ++i) {
        Byte b = body[i];
        // SO is undone only when a byte follows it, adding 0x80 in byte arithmetic (0x7C becomes
        // 0xFC); a trailing SO stays as the raw byte 0x0E.
        if (b == SO && i + 1 < size)
            b = Byte(body[++i] + 0x80);
        else if (b == ETB)
            b = '|';
        bytes.push_back(char(b));
    }
    return Cp1252ToUtf8(bytes);
}

FrameView ReadFrame(const std::vector<Byte>& bytes) {
    FrameView view;
    view.startsWithStx = !bytes.empty() && bytes[0] == STX;
    if (bytes.size() > 1)
        view.address = bytes[1];
    if (bytes.size() > 2)
        view.attribute = bytes[2];
    const std::optional<std::size_t> etx = FindFirstEtx(bytes);
    view.hasEtx = etx.has_value();
    std::size_t bodyEnd = etx ? *etx : bytes.size();
    if (etx) {
        // ComputeXor stops at the same first ETX, so expected covers STX through that ETX.
        view.expected = ComputeXor(bytes);
        if (*etx + 1 < bytes.size())
            view.checksum = bytes[*etx + 1];
        // A CR right before the ETX is dropped only when it lies at offset 3 or later, so a CR in
        // the address or attribute byte never shortens the body.
        if (*etx >= 4 && bytes[*etx - 1] == CR)
            bodyEnd = *etx - 1;
    }
    // When the body end is at offset 3 or less there is no body, and text stays empty.
    if (bodyEnd <= 3)
        return view;
    const Byte* body = bytes.data() + 3;
    const std::size_t size = bodyEnd - 3;
    // An XOR test frame: "XOR", CR, then the step (one byte, or "20" and "21" for 2 and 3).
    if (size >= 5 && body[0] == 'X' && body[1] == 'O' && body[2] == 'R' && body[3] == CR) {
        if (size == 5)
            view.xorStep = body[4];
        else if (size == 6 && body[4] == '2' && (body[5] == '0' || body[5] == '1'))
            view.xorStep = body[5] - '0' + 2;
    }
    view.text = UnescapeBodyText(body, size);
    return view;
}

AnswerKind KindOfAnswer(const std::vector<Byte>& bytes) {
    if (bytes.empty())
        return AnswerKind::Nothing;
    // One byte is judged by KindOfByte; two or more bytes are Other, even two ACKs.
    if (bytes.size() == 1)
        return KindOfByte(bytes[0]);
    return AnswerKind::Other;
}

std::vector<CLineSplitter::Piece> CLineSplitter::Feed(const std::vector<Byte>& bytes,
                                                      Clock::time_point at) {
    std::vector<Piece> out;
    // A gap before these bytes ends what waited for one.
    for (Piece& p : Flush(at))
        out.push_back(std::move(p));
    for (Byte b : bytes) {
        switch (m_state) {
        case State::Idle:
        case State::InAnswer:
            if (b == STX) {
                // An STX in the middle of an answer burst closes that burst and starts a frame.
                if (m_state == State::InAnswer)
                    Give(out, false);
                m_state = State::InFrame;
                m_first = at;
            } else if (m_state == State::Idle) {
                m_state = State::InAnswer;
                m_first = at;
            }
            m_bytes.push_back(b);
            break;
        case State::InFrame:
            m_bytes.push_back(b);
            if (b == ETX)
                m_state = State::AwaitChecksum;
            break;
        case State::AwaitChecksum:
            m_bytes.push_back(b);
            // Whatever byte follows the ETX is taken as the checksum, even an STX.
            Give(out, true);
            break;
        }
        if (m_bytes.size() >= kMaxPieceBytes)
            Give(out, m_state == State::InFrame);
    }
    m_last = at;
    return out;
}

std::vector<CLineSplitter::Piece> CLineSplitter::Flush(Clock::time_point now) {
    std::vector<Piece> out;
    // A frame still waiting for its ETX never ends on a gap, only on the cap or Finish; after an
    // ETX with no checksum within 20 ms, the frame is given without one.
    if ((m_state == State::AwaitChecksum || m_state == State::InAnswer) &&
        now - m_last >= kChecksumGap)
        Give(out, m_state == State::AwaitChecksum);
    return out;
}

std::vector<CLineSplitter::Piece> CLineSplitter::Finish() {
    std::vector<Piece> out;
    if (m_state != State::Idle)
        Give(out, m_state == State::InFrame || m_state == State::AwaitChecksum);
    return out;
}

void CLineSplitter::Give(std::vector<Piece>& out, bool frame) {
    if (!m_bytes.empty())
        out.push_back(Piece{frame, std::move(m_bytes), m_first});
    // The clear leaves the moved-from vector empty for the next piece, and the state returns to
    // Idle even when there was nothing to give.
    m_bytes.clear();
    m_state = State::Idle;
}

} // namespace kalvor
