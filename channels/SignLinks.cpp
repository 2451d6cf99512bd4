// SPDX-License-Identifier: GPL-3.0-or-later

#include "SignLinks.h"

#include "LineEcho.h"
#include "SerialErrors.h"
#include "SocketChannel.h"

#include <algorithm>

namespace kalvor {

namespace {

// The port the window keeps: opened with the form's settings when it is found closed, never
// closed by an exchange.
class CSerialLink final : public ILink, public IRawLink {
public:
    CSerialLink(CSignLinks& links, const SerialSettings& settings)
        : m_links(links), m_settings(settings) {}

    bool Open() override {
        if (!m_links.Port().IsOpen())
            m_links.OpenSerial(m_settings);
        return m_links.Port().IsOpen();
    }
    bool Send(const DisplayFrame& frame, bool withChecksum) override {
        CPortCom& port = m_links.Port();
        m_sent = WireBytes(frame, withChecksum);
        m_line = ResolveComLine(m_settings.portIndex + 1);
        m_echoFault.reset();
        port.WriteFrame(frame, withChecksum);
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
        if (m_echoFault)
            return *m_echoFault;
        return ReadSerialAnswer(m_links.Port(), m_sent, m_line);
    }
    void Close() override {}
    int LateAnswerBytes() const override { return int(m_links.Port().LastLateBytes().count); }
    IRawLink* Raw() override { return this; }

    void DiscardInput() override { m_links.Port().PurgeRx(); }
    bool WriteRaw(const std::vector<Byte>& bytes) override {
        return m_links.Port().WriteBytes(bytes) != 0;
    }
    std::vector<Byte> AwaitAnswer(std::chrono::milliseconds wait) override {
        quint8 b = 0;
        if (!m_links.Port().ReadByte(b, wait))
            return {};
        return {b};
    }
    std::string ErrorText() const override {
        const CPortCom& port = m_links.Port();
        if (port.IsOpen())
            return {};
        // The device and the reason, as the COM Port list's tooltip says them.
        return WrapText(port.LastOpenError()).toStdString();
    }

private:
    CSignLinks& m_links;
    SerialSettings m_settings;
    std::vector<Byte> m_sent;
    ComLine m_line;
    std::optional<Answer> m_echoFault;
};

// One exchange over UDP or TCP: connected, written, read, closed.
class CSocketLink final : public ILink, public IRawLink {
public:
    CSocketLink(LinkMode mode, std::string address, int port)
        : m_address(std::move(address)), m_port(port) {
        if (mode == LinkMode::Udp)
            m_socket = std::make_unique<CUdpSocket>();
        else
            m_socket = std::make_unique<CTcpSocket>();
    }
    ~CSocketLink() override { Close(); }

    bool Open() override { return Check(m_socket->ConnectWithTimeout(m_address, m_port) != 0); }
    bool Send(const DisplayFrame& frame, bool withChecksum) override {
        return Check(m_socket->SendFrame(frame, withChecksum) != 0);
    }
    Answer AwaitFrameAnswer() override { return m_socket->AwaitAnswer(); }
    void Close() override { m_socket->CloseLink(); }
    std::string ErrorText() const override { return m_error; }
    IRawLink* Raw() override { return this; }

    void DiscardInput() override {}
    // Each raw step gets the exchange's whole time-out: a probe that pauses between its
    // writes must not run out of it before its answer.
    bool WriteRaw(const std::vector<Byte>& bytes) override {
        m_socket->StartTimeout(kSocketTimeoutMs);
        return Check(m_socket->SendBytes(bytes) != 0);
    }
    std::vector<Byte> AwaitAnswer(std::chrono::milliseconds wait) override {
        m_socket->StartTimeout(int(wait.count()));
        std::vector<Byte> answer;
        m_socket->ReceiveAnswer(answer);
        return answer;
    }

private:
    // The error of a failed call is taken at once, before anything else can change it.
    bool Check(bool ok) {
        if (!ok)
            m_error = CBlockingSocket::SocketErrorText();
        return ok;
    }

    std::unique_ptr<CBlockingSocket> m_socket;
    std::string m_address;
    int m_port = 0;
    std::string m_error;
};

} // namespace

CSignLinks::CSignLinks(QObject* parent) : QObject(parent) {}

CSignLinks::~CSignLinks() = default;

std::unique_ptr<ILink> CSignLinks::LinkFor(const FormValues& values) {
    if (values.linkMode == LinkMode::Serial)
        return std::make_unique<CSerialLink>(*this, values.serial);
    return std::make_unique<CSocketLink>(values.linkMode, values.ipText, values.TargetPort());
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
