// SPDX-License-Identifier: GPL-3.0-or-later

#include "SimFrame.h"

#include "DisplayFrame.h"
#include "TextCodec.h"

#include <algorithm>
#include <string>
#include <utility>

namespace kalvor::sim {

namespace {

// Casting to the unsigned Byte keeps comparisons with values of 0x80 and above correct where char
// is signed.
Byte At(const QByteArray& bytes, qsizetype i) {
    return static_cast<Byte>(bytes.at(i));
}

} // namespace

QString DecodeBodyText(const QByteArray& body, bool xorTestFrame) {
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(body.size()));
    if (xorTestFrame) {
        bytes.assign(body.constData(), static_cast<std::size_t>(body.size()));
    } else {
        for (qsizetype i = 0; i < body.size(); ++i) {
            const Byte b = At(body, i);
            // SO escapes only a byte below 0x80, so adding 0x80 still fits in one byte: SO 0x03
            // becomes 0x83. An SO before a byte of 0x80 or more is kept, and that byte is handled
            // on the next pass.
            if (b == SO && i + 1 < body.size() && At(body, i + 1) < 0x80) {
                bytes.push_back(static_cast<char>(At(body, i + 1) + 0x80));
                ++i;
            } else if (b == ETB) {
                bytes.push_back('|');
            } else {
                // An SO at the end of the body (a frame cut at an inner ETX) stays an SO.
                bytes.push_back(static_cast<char>(b));
            }
        }
    }
    return QString::fromStdU16String(Cp1252ToUtf16(bytes));
}

QString JsonString(const QString& text) {
    QString out;
    out.reserve(text.size() + 2);
    out += u'"';
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'"') {
            out += QStringLiteral("\\\"");
        } else if (u == u'\\') {
            out += QStringLiteral("\\\\");
        } else if (u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0)) {
            out += QStringLiteral("\\u%1").arg(int(u), 4, 16, QLatin1Char('0'));
        } else {
            out += c;
        }
    }
    out += u'"';
    return out;
}

FrameRecord AnalyseFrame(const QByteArray& received, ChecksumMode mode, bool datagram) {
    FrameRecord record;
    // A buffer longer than kFrameBufferLimit is cut to its first 300 bytes and marked stray, so it
    // can never be valid. raw holds the cut bytes.
    const bool truncated = received.size() > kFrameBufferLimit;
    const QByteArray bytes = truncated ? received.left(kFrameBufferLimit) : received;
    record.raw = bytes;

    const qsizetype etx = bytes.indexOf(char(ETX));
    const bool startsWithStx = !bytes.isEmpty() && At(bytes, 0) == STX;
    const qsizetype end = etx >= 0 ? etx : bytes.size(); // end of the checksummed part

    bool stray = truncated; // bytes that belong to no frame
    // A byte after the ETX is the checksum, except on a datagram with checksum Off, where it is
    // stray. Any byte after the checksum is stray. Example: STX, 0x31, 'A', CR, ETX, 0x12 gives
    // xorByte 0x12 and nothing stray.
    if (etx >= 0 && etx + 1 < bytes.size()) {
        if (datagram && mode == ChecksumMode::Off) {
            stray = true;
        } else {
            record.xorByte = At(bytes, etx + 1);
            stray = stray || etx + 2 < bytes.size();
        }
    }
    if (etx >= 0) {
        const auto x = ComputeXor(reinterpret_cast<const Byte*>(bytes.constData()),
                                  static_cast<std::size_t>(bytes.size()));
        if (x)
            record.expectedXor = *x;
    }

    // Address and attribute come only from bytes before the ETX: STX ETX has neither, and STX 0x31
    // ETX has only an address.
    if (startsWithStx && end > 1)
        record.address = At(bytes, 1);
    if (startsWithStx && end > 2)
        record.attribute = At(bytes, 2);

    // The body runs from after the attribute to the CR that closes it (or to where the frame
    // stops when it is malformed). Bytes that do not start with STX are shown whole.
    qsizetype bodyStart = 0;
    qsizetype bodyEnd = end;
    // After an STX the body starts at index 3 (or at end, for a shorter frame) and stops before a
    // CR that sits right before the ETX: STX 0x31 'A' 'h' 'i' CR ETX gives "hi".
    if (startsWithStx) {
        bodyStart = std::min<qsizetype>(3, end);
        if (etx >= 0 && etx - 1 >= bodyStart && At(bytes, etx - 1) == CR)
            bodyEnd = etx - 1;
    }
    const QByteArray body = bytes.mid(bodyStart, bodyEnd - bodyStart);
    const bool xorTest = record.attribute == '0' && body.startsWith("XOR\r");
    record.text = DecodeBodyText(body, xorTest);

    // Without a checksum byte the frame passes unless checksum On demanded one.
    bool checksumOk = false;
    if (record.xorByte)
        checksumOk = record.expectedXor && *record.xorByte == *record.expectedXor;
    else
        checksumOk = mode != ChecksumMode::On;
    // An ETX at index 4 or later with a CR before it needs at least STX, address, attribute and
    // CR. valid and badChecksum exclude each other, and both are false for a malformed frame.
    const bool wellFormed = startsWithStx && etx >= 4 && At(bytes, etx - 1) == CR && !stray;
    record.valid = wellFormed && checksumOk;
    record.badChecksum = wellFormed && !checksumOk;
    // A frame without an ETX counts as cut only when it was not truncated, so an overlong one is
    // never reported as cut.
    record.cut = startsWithStx && etx < 0 && !truncated;
    return record;
}

CStreamFramer::Result CStreamFramer::Feed(char byte, ChecksumMode mode) {
    Result result;
    const auto b = static_cast<Byte>(byte);
    switch (m_state) {
    case State::Idle:
        if (b == STX) {
            m_buffer = QByteArray(1, byte);
            m_escapeNext = false;
            m_state = State::InFrame;
        }
        return result;
    case State::InFrame:
        // Only an unescaped STX restarts, so m_escapeNext is already false here. The old buffer's
        // size is reported as discarded, and the framer stays InFrame with this STX as the new
        // start.
        if (b == STX && !m_escapeNext) {
            result.outcome = Outcome::Discarded;
            result.discarded = int(m_buffer.size());
            result.reason = QStringLiteral("restart");
            m_buffer = QByteArray(1, byte);
            return result;
        }
        m_buffer.append(byte);
        // An SO escapes the next byte unless the SO was itself escaped. So SO SO STX restarts at
        // the STX, while SO STX keeps the STX as text.
        m_escapeNext = b == SO && !m_escapeNext;
        // ETX ends the frame even when it is escaped, which is why SO ETX cuts a frame early.
        if (b == ETX) {
            if (mode == ChecksumMode::Off) {
                result.outcome = Outcome::FrameDone;
                result.bytes = std::exchange(m_buffer, {});
                m_state = State::Idle;
            } else {
                result.outcome = Outcome::AwaitingChecksum;
                m_state = State::AwaitChecksum;
            }
        } else if (m_buffer.size() >= kFrameBufferLimit) {
            result.outcome = Outcome::Discarded;
            result.discarded = int(m_buffer.size());
            result.reason = QStringLiteral("overflow");
            Reset();
        }
        return result;
    // Any byte here, STX and ETX included, is taken as the checksum. If none comes, the owner's
    // timer must call TakeWithoutChecksum, or the framer keeps waiting.
    case State::AwaitChecksum:
        m_buffer.append(byte);
        result.outcome = Outcome::FrameDone;
        result.bytes = std::exchange(m_buffer, {});
        m_state = State::Idle;
        return result;
    }
    return result;
}

QByteArray CStreamFramer::TakeWithoutChecksum() {
    if (m_state != State::AwaitChecksum)
        return {};
    m_state = State::Idle;
    return std::exchange(m_buffer, {});
}

QByteArray CStreamFramer::TakeUnfinished() {
    if (m_state != State::InFrame)
        return {};
    m_state = State::Idle;
    m_escapeNext = false;
    return std::exchange(m_buffer, {});
}

void CStreamFramer::Reset() {
    m_state = State::Idle;
    m_buffer.clear();
    m_escapeNext = false;
}

} // namespace kalvor::sim
