// SPDX-License-Identifier: GPL-3.0-or-later

#include "SignLinks.h"

#include "LineEcho.h"
#include "SocketErrors.h"

#include "SerialErrors.h"
#include "SocketChannel.h"

#include <algorithm>

namespace kalvor {

namespace {

CaptureClock::time_point CaptureNow() {
    return CaptureClock::now();
}

// When the answer's first byte came: its time after the frame left, or now when none came.
CaptureClock::time_point AnswerMoment(const Answer& answer, CaptureClock::time_point sentAt) {
    if (answer.time)
        return sentAt + std::chrono::duration_cast<CaptureClock::duration>(*answer.time);
    return CaptureNow();
}

// The port the window keeps: opened with the form's settings when it is found closed, never
// closed by an exchange.
class CSerialLink final : public ILink, public IRawLink {
public:
    CSerialLink(CSignLinks& links, const SerialSettings& settings,
                std::optional<std::chrono::milliseconds> answerWait)
        : m_links(links), m_settings(settings), m_answerWait(answerWait) {}

    bool Open() override {
        if (!m_links.Port().IsOpen())
            m_links.OpenSerial(m_settings);
        return m_links.Port().IsOpen();
    }
    // The frame is stamped when its last byte has left the line (the write waits for that),
    // the moment the answer time counts from.
    bool Send(const DisplayFrame& frame, bool withChecksum) override {
        CPortCom& port = m_links.Port();
        m_sent = WireBytes(frame, withChecksum);
        m_line = ResolveComLine(m_settings.portIndex + 1);
        m_echoFault.reset();
        port.WriteFrame(frame, withChecksum);
        m_sentAt = CaptureNow();
        if (ICaptureTap* tap = m_links.CaptureTap())
            tap->Bytes(Ends(), CaptureDirection::ToSign, m_sent, m_sentAt);
        // The adapter hands the frame back first: it is read and compared before the answer.
        // The write has waited for the frame to leave the line; the echo is given the frame's
        // line time and the margin from there.
        if (m_line.echo && port.IsOpen())
            m_echoFault = ReadEcho(
                port, m_sent,
                std::chrono::steady_clock::now() +
                    SerialLineTime(port.Speed(), m_sent.size(), port.Parity() != 0) + kEchoMargin);
        return true;
    }
    Answer AwaitFrameAnswer() override {
        const Answer answer = m_echoFault
                                  ? *m_echoFault
                                  : ReadSerialAnswer(m_links.Port(), m_sent, m_line, m_answerWait);
        if (ICaptureTap* tap = m_links.CaptureTap())
            tap->AnswerRead(Ends(), answer, AnswerMoment(answer, m_sentAt));
        return answer;
    }
    void Close() override {}
    int LateAnswerBytes() const override { return int(m_links.Port().LastLateBytes().count); }
    IRawLink* Raw() override { return this; }

    void DiscardInput() override { m_links.Port().PurgeRx(); }
    bool WriteRaw(const std::vector<Byte>& bytes) override {
        const bool ok = m_links.Port().WriteBytes(bytes) != 0;
        m_sentAt = CaptureNow();
        if (ICaptureTap* tap = m_links.CaptureTap())
            tap->Bytes(Ends(), CaptureDirection::ToSign, bytes, m_sentAt);
        return ok;
    }
    std::vector<Byte> AwaitAnswer(std::chrono::milliseconds wait) override {
        quint8 b = 0;
        if (!m_links.Port().ReadByte(b, wait))
            return {};
        if (ICaptureTap* tap = m_links.CaptureTap())
            tap->Bytes(Ends(), CaptureDirection::FromSign, {b}, CaptureNow());
        return {b};
    }
    std::string ErrorText() const override {
        const CPortCom& port = m_links.Port();
        if (port.IsOpen())
            return {};
        // The device and the reason in one paragraph: whoever shows it wraps it.
        return port.LastOpenError().toStdString();
    }

private:
    CaptureLink Ends() const {
        CaptureLink link;
        link.kind = CaptureLinkKind::Serial;
        link.comNumber = m_settings.portIndex + 1;
        link.device = m_links.Port().DevicePath().toStdString();
        link.speed = int(m_links.Port().Speed());
        link.parity = m_settings.useParity;
        return link;
    }

    CSignLinks& m_links;
    SerialSettings m_settings;
    std::optional<std::chrono::milliseconds> m_answerWait; // none: the port's own read time-out
    std::vector<Byte> m_sent;
    ComLine m_line;
    std::optional<Answer> m_echoFault;
    CaptureClock::time_point m_sentAt = CaptureNow();
};

// One exchange over UDP or TCP: connected, written, read, closed.
class CSocketLink final : public ILink, public IRawLink {
public:
    CSocketLink(LinkMode mode, std::string address, int port, ICaptureTap* tap,
                std::optional<std::chrono::milliseconds> answerWait)
        : m_address(std::move(address)), m_port(port), m_tap(tap), m_answerWait(answerWait) {
        m_ends.kind = mode == LinkMode::Udp ? CaptureLinkKind::Udp : CaptureLinkKind::Tcp;
        if (mode == LinkMode::Udp)
            m_socket = std::make_unique<CUdpSocket>();
        else
            m_socket = std::make_unique<CTcpSocket>();
    }
    ~CSocketLink() override { Close(); }

    bool Open() override {
        const CaptureClock::time_point at = CaptureNow();
        const bool ok = Check(m_socket->ConnectWithTimeout(m_address, m_port) != 0);
        if (ok && m_tap) {
            TakeEnds();
            m_tapOpen = true;
            m_tap->LinkOpened(m_ends, at);
        }
        return ok;
    }
    bool Send(const DisplayFrame& frame, bool withChecksum) override {
        return WriteCaptured(WireBytes(frame, withChecksum),
                             [&] { return m_socket->SendFrame(frame, withChecksum) != 0; });
    }
    Answer AwaitFrameAnswer() override {
        // Without a wait of its own the answer has what is left of the exchange's budget,
        // armed at the connect; with one, the budget starts again for the answer alone.
        if (m_answerWait)
            m_socket->StartTimeout(int(m_answerWait->count()));
        Answer answer = m_socket->AwaitAnswer();
        if (m_tapOpen) {
            m_closedBySign = answer.kind == AnswerKind::Closed;
            m_tap->AnswerRead(m_ends, answer, AnswerMoment(answer, m_sentAt));
        }
        return answer;
    }
    void Close() override {
        m_socket->CloseLink();
        if (m_tapOpen) {
            m_tapOpen = false;
            m_tap->LinkClosed(m_ends, m_closedBySign, CaptureNow());
        }
    }
    std::string ErrorText() const override { return m_error; }
    std::string ErrorDetail() const override {
        return m_error.empty() ? std::string() : SocketErrorReason(m_code, m_address, m_port);
    }
    IRawLink* Raw() override { return this; }

    void DiscardInput() override {}
    // Each raw step gets the exchange's whole time-out: a probe that pauses between its
    // writes must not run out of it before its answer.
    bool WriteRaw(const std::vector<Byte>& bytes) override {
        m_socket->StartTimeout(kSocketTimeoutMs);
        return WriteCaptured(bytes, [&] { return m_socket->SendBytes(bytes) != 0; });
    }
    std::vector<Byte> AwaitAnswer(std::chrono::milliseconds wait) override {
        m_socket->StartTimeout(int(wait.count()));
        std::vector<Byte> answer;
        m_socket->ReceiveAnswer(answer);
        if (m_tapOpen)
            m_tap->Bytes(m_ends, CaptureDirection::FromSign, answer, CaptureNow());
        return answer;
    }

private:
    template <typename Write> bool WriteCaptured(const std::vector<Byte>& bytes, Write write) {
        const bool ok = Check(write());
        m_sentAt = CaptureNow();
        if (ok && m_tapOpen)
            m_tap->Bytes(m_ends, CaptureDirection::ToSign, bytes, m_sentAt);
        return ok;
    }
    // The addresses as the socket has them; an IPv4 address mapped into IPv6 counts as IPv4.
    void TakeEnds() {
        std::string local, peer;
        int localPort = 0, peerPort = 0;
        m_socket->Ends(local, localPort, peer, peerPort);
        const auto v4 = [](std::string text) {
            if (text.rfind("::ffff:", 0) == 0)
                text = text.substr(7);
            return text;
        };
        ParseIpv4(v4(local), m_ends.localAddress);
        if (!ParseIpv4(v4(peer), m_ends.remoteAddress))
            ParseIpv4(m_address, m_ends.remoteAddress);
        m_ends.localPort = std::uint16_t(localPort);
        m_ends.remotePort = std::uint16_t(peerPort > 0 ? peerPort : m_port);
    }

    // The error of a failed call is taken at once, before anything else can change it.
    bool Check(bool ok) {
        if (!ok) {
            m_error = CBlockingSocket::SocketErrorText();
            m_code = LastSocketError();
        }
        return ok;
    }

    std::unique_ptr<CBlockingSocket> m_socket;
    std::string m_address;
    int m_port = 0;
    std::string m_error;
    ICaptureTap* m_tap = nullptr;
    std::optional<std::chrono::milliseconds> m_answerWait;
    CaptureLink m_ends;
    bool m_tapOpen = false;
    bool m_closedBySign = false;
    CaptureClock::time_point m_sentAt = CaptureNow();
    int m_code = 0;
};

} // namespace

CSignLinks::CSignLinks(QObject* parent) : QObject(parent) {}

CSignLinks::~CSignLinks() = default;

std::unique_ptr<ILink> CSignLinks::LinkFor(const FormValues& values) {
    if (values.linkMode == LinkMode::Serial)
        return std::make_unique<CSerialLink>(*this, values.serial, values.answerWait);
    return std::make_unique<CSocketLink>(values.linkMode, values.ipText, values.TargetPort(),
                                         m_captureTap, values.answerWait);
}

int CSignLinks::OpenSerial(const SerialSettings& settings) {
    ++m_openAttempts;
    const int result = OpenPortWithSettings(m_port, settings);
    emit serialPortChanged();
    return result;
}

void CSignLinks::ReopenSerial(const SerialSettings& settings) {
    ReopenPortWithSettings(m_port, settings);
    ++m_openAttempts;
    emit serialPortChanged();
}

} // namespace kalvor
