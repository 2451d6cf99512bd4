// SPDX-License-Identifier: GPL-3.0-or-later

#include "LineEcho.h"

#include "PortCom.h"

#include <algorithm>

namespace kalvor {

namespace {

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds Left(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return std::max(left, std::chrono::milliseconds(0));
}

} // namespace

std::chrono::microseconds SerialLineTime(quint32 speed, std::size_t bytes, bool parity) {
    if (speed == 0)
        return std::chrono::microseconds(0);
    const quint64 bits = quint64(bytes) * (parity ? 11 : 10);
    return std::chrono::microseconds((bits * 1'000'000 + speed - 1) / speed);
}

std::optional<Answer> ReadEcho(CPortCom& port, const std::vector<Byte>& sent,
                               Clock::time_point deadline) {
    std::vector<Byte> echo;
    while (echo.size() < sent.size()) {
        quint8 b = 0;
        if (!port.ReadByte(b, Left(deadline)))
            break;
        echo.push_back(b);
        if (b != sent[echo.size() - 1])
            break;
    }
    if (echo == sent)
        return std::nullopt;
    Answer answer;
    answer.size = int(echo.size());
    answer.bytes.assign(echo.begin(),
                        echo.begin() + std::ptrdiff_t(std::min(echo.size(), kAnswerBytesKept)));
    const bool prefix = std::equal(echo.begin(), echo.end(), sent.begin());
    // Nothing of the frame, and the sign's answer in its place: the adapter did not echo.
    const bool answerInstead = echo.size() == 1 && (echo.front() == ACK || echo.front() == NAK);
    answer.kind = prefix || answerInstead ? AnswerKind::EchoMissing : AnswerKind::EchoDiffers;
    return answer;
}

AnswerKind ClassifySerialAnswer(const std::vector<Byte>& bytes, const std::vector<Byte>& sent,
                                bool sharedLine) {
    if (bytes.empty())
        return AnswerKind::Nothing;
    // No sign answers with STX: the frame itself came back.
    if (!sent.empty() && bytes.front() == sent.front() && bytes.size() <= sent.size() &&
        std::equal(bytes.begin(), bytes.end(), sent.begin()))
        return AnswerKind::Echo;
    if (bytes.size() == 1)
        return sharedLine && KindOfByte(bytes.front()) == AnswerKind::Other
                   ? AnswerKind::Collision
                   : KindOfByte(bytes.front());
    return sharedLine ? AnswerKind::Collision : AnswerKind::Other;
}

Answer ReadSerialAnswer(CPortCom& port, const std::vector<Byte>& sent, const ComLine& line,
                        std::optional<std::chrono::milliseconds> wait) {
    // The port takes the first byte and times it (from the frame's last byte on the line).
    Answer answer = port.AwaitAnswer(wait);
    if (answer.kind == AnswerKind::Nothing || answer.bytes.empty())
        return answer;
    const Byte first = answer.bytes.front();
    const bool echo = !sent.empty() && first == sent.front();
    // On a line of its own the one byte is the answer, as it always was (what follows is a
    // late byte for the next frame to set aside); an echo, or garbage on a shared line, is
    // read to its end.
    if (first == ACK || first == NAK || !(echo || line.Shared())) {
        if (line.Shared())
            answer.kind = ClassifySerialAnswer({first}, sent, true);
        return answer;
    }
    std::vector<Byte> bytes{first};
    // The rest of the burst: an echo runs as long as the frame, garbage a few characters.
    const bool parity = port.Parity() != 0;
    const std::size_t most = echo ? sent.size() : kAnswerBytesKept;
    const Clock::time_point deadline =
        Clock::now() + SerialLineTime(port.Speed(), echo ? sent.size() : 2, parity) +
        (echo ? kEchoMargin : kAnswerTailWait);
    quint8 b = 0;
    while (bytes.size() < most && port.ReadByte(b, Left(deadline)))
        bytes.push_back(b);
    answer.kind = ClassifySerialAnswer(bytes, sent, line.Shared());
    answer.size = int(bytes.size());
    answer.bytes.assign(bytes.begin(),
                        bytes.begin() + std::ptrdiff_t(std::min(bytes.size(), kAnswerBytesKept)));
    return answer;
}

} // namespace kalvor
