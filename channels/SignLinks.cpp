// SPDX-License-Identifier: GPL-3.0-or-later

#include "SignLinks.h"

#include "SocketErrors.h"

#include "SerialErrors.h"
#include "SocketChannel.h"

namespace kalvor {

namespace {

// Until the channels read the answer's bytes themselves: an ACK, or nothing that counts.
Answer AnswerOfAck(bool acknowledged) {
    Answer answer;
    answer.kind = acknowledged ? AnswerKind::Ack : AnswerKind::Nothing;
    if (acknowledged) {
        answer.bytes = {0x06};
        answer.size = 1;
    }
    return answer;
}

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
        m_links.Port().WriteFrame(frame, withChecksum);
        return true;
    }
    Answer AwaitFrameAnswer() override { return AnswerOfAck(m_links.Port().WaitAck() != 0); }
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
        // The device and the reason in one paragraph: whoever shows it wraps it.
        return port.LastOpenError().toStdString();
    }

private:
    CSignLinks& m_links;
    SerialSettings m_settings;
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
    Answer AwaitFrameAnswer() override { return AnswerOfAck(m_socket->WaitAck() != 0); }
    void Close() override { m_socket->CloseLink(); }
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
    int m_code = 0;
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
