// SPDX-License-Identifier: GPL-3.0-or-later

#include "CaptureFile.h"

#include <cstdio>

namespace kalvor {

namespace {

// Bits of the TCP header's flags byte, then the IPv4 protocol numbers that go in the IP header and
// in the TCP pseudo-header sum.
constexpr std::uint8_t kTcpFin = 0x01;
constexpr std::uint8_t kTcpSyn = 0x02;
constexpr std::uint8_t kTcpPsh = 0x08;
constexpr std::uint8_t kTcpAck = 0x10;
constexpr std::uint8_t kProtoIcmp = 1;
constexpr std::uint8_t kProtoTcp = 6;
constexpr std::uint8_t kProtoUdp = 17;
// Locally administered addresses: ours, and the sign's.
constexpr std::array<std::uint8_t, 6> kOurMac{0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
constexpr std::array<std::uint8_t, 6> kSignMac{0x02, 0x00, 0x00, 0x00, 0x00, 0x02};

// A time point as whole microseconds since CaptureClock's epoch, the timestamp every packet is
// written with.
std::uint64_t Micros(CaptureClock::time_point at) {
    return std::uint64_t(
        std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch()).count());
}

// Appends the low 16 bits of v in network order, high byte first; higher bits are dropped, so
// 0x12345 writes 23 45.
void Be16(std::vector<Byte>& out, std::uint32_t v) {
    out.push_back(Byte(v >> 8));
    out.push_back(Byte(v));
}
void Be32(std::vector<Byte>& out, std::uint32_t v) {
    Be16(out, v >> 16);
    Be16(out, v & 0xFFFF);
}
std::uint32_t Addr32(const std::array<std::uint8_t, 4>& a) {
    return std::uint32_t(a[0]) << 24 | std::uint32_t(a[1]) << 16 | std::uint32_t(a[2]) << 8 | a[3];
}

// The Internet checksum over the bytes, starting from a partial sum.
std::uint16_t InternetChecksum(const std::vector<Byte>& bytes, std::uint32_t sum = 0) {
    // Adds 16-bit big-endian words; an odd last byte counts as the high byte of a word padded with
    // zero.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        sum += std::uint32_t(bytes[i]) << 8 | bytes[i + 1];
    if (bytes.size() % 2)
        sum += std::uint32_t(bytes.back()) << 8;
    // Folds the carries back in until the sum fits 16 bits, e.g. 0x1FFFE becomes 0xFFFF. The
    // complement is returned, so running this over a header whose checksum field is zero gives the
    // value to store there.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return std::uint16_t(~sum);
}

// Uses the raw microsecond count rather than AnswerTimeText, e.g. "answer: ACK after 312 us".
std::string AnswerComment(const Answer& answer) {
    std::string text = "answer: " + AnswerText(answer);
    if (answer.time)
        text += " after " + std::to_string(answer.time->count()) + " us";
    return text;
}

} // namespace

bool ParseIpv4(const std::string& text, std::array<std::uint8_t, 4>& out) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    char tail = 0;
    if (std::sscanf(text.c_str(), "%3u.%3u.%3u.%3u%c", &a, &b, &c, &d, &tail) != 4)
        return false;
    if (a > 255 || b > 255 || c > 255 || d > 255)
        return false;
    out = {std::uint8_t(a), std::uint8_t(b), std::uint8_t(c), std::uint8_t(d)};
    return true;
}

// Code 0 stays free for plain bytes, which Bytes writes with kind 0; Echo and Collision take 11
// and 12 after NotAwaited's 10.
std::uint8_t CaptureKindCode(AnswerKind kind) {
    switch (kind) {
    case AnswerKind::Nothing:
        return 1;
    case AnswerKind::Ack:
        return 2;
    case AnswerKind::Nak:
        return 3;
    case AnswerKind::Other:
        return 4;
    case AnswerKind::Closed:
        return 5;
    case AnswerKind::Datagram:
        return 6;
    case AnswerKind::Unreachable:
        return 7;
    case AnswerKind::EchoMissing:
        return 8;
    case AnswerKind::EchoDiffers:
        return 9;
    case AnswerKind::NotAwaited:
        return 10;
    case AnswerKind::Echo:
        return 11;
    case AnswerKind::Collision:
        return 12;
    }
    // A value outside the enumerators is written as nothing.
    return 1;
}

// Interface ids and flows belong to one file, so they are cleared before the new file starts;
// m_ipId is not reset and carries on across files.
bool CCaptureFile::Open(const std::string& path) {
    m_ethernet = -1;
    m_serial.clear();
    m_flows.clear();
    m_connections = 0;
    return m_writer.Open(path, "Kalvor");
}

// One pcapng interface per distinct name, added on first use. COM 3 with device "ttyUSB0" gives
// "COM3 ttyUSB0", and COM 0 with no device gives "serial"; links with the same name share one
// interface.
int CCaptureFile::SerialInterface(const CaptureLink& link) {
    std::string name = link.comNumber > 0 ? "COM" + std::to_string(link.comNumber) : "serial";
    if (!link.device.empty())
        name += " " + link.device;
    auto it = m_serial.find(name);
    if (it != m_serial.end())
        return it->second;
    const int id = m_writer.AddInterface(kLinkTypeSerial, name, "Kalvor serial line");
    m_serial.emplace(name, id);
    return id;
}

// All UDP and TCP links share this single Ethernet interface, added the first time a socket packet
// is written.
int CCaptureFile::EthernetInterface() {
    if (m_ethernet < 0)
        m_ethernet = m_writer.AddInterface(kLinkTypeEthernet, "sockets", "Kalvor UDP and TCP");
    return m_ethernet;
}

// Keyed by both addresses and ports. When a new key would pass kMaxTrackedFlows, the smallest key
// (the map's first entry) is dropped, whatever its age. operator[] then makes a default Flow with
// sequence numbers 1000 and 5000.
CCaptureFile::Flow& CCaptureFile::FlowOf(const CaptureLink& link) {
    const FlowKey key{Addr32(link.localAddress), link.localPort, Addr32(link.remoteAddress),
                      link.remotePort};
    auto it = m_flows.find(key);
    if (it != m_flows.end())
        return it->second;
    if (m_flows.size() >= kMaxTrackedFlows)
        m_flows.erase(m_flows.begin());
    return m_flows[key];
}

// Only TCP gets a handshake, written as three segments at one timestamp; UDP and serial links
// leave no packet on opening.
void CCaptureFile::LinkOpened(const CaptureLink& link, CaptureClock::time_point at) {
    if (!IsOpen() || link.kind != CaptureLinkKind::Tcp)
        return;
    Flow& flow = FlowOf(link);
    // Reset so a port pair reused by a new connection starts from fresh numbers.
    flow = Flow{};
    // For the first connection start is 0 and start - 1 wraps, so ourNext becomes 999: the SYN
    // goes at 999 and the first data byte at 1000. The third connection (start 200000) puts its
    // SYN at 200999 and the sign's at 204999.
    const std::uint32_t start = m_connections++ * kSequenceStep;
    flow.ourNext += start - 1; // the SYN takes one number
    flow.signNext += start - 1;
    // The SYN must be written first: its +1 moves ourNext before the SYN-ACK acknowledges it.
    WriteSocket(link, CaptureDirection::ToSign, kTcpSyn, {}, at, {});
    WriteSocket(link, CaptureDirection::FromSign, kTcpSyn | kTcpAck, {}, at, {});
    WriteSocket(link, CaptureDirection::ToSign, kTcpAck, {}, at, {});
}

// Empty reads or writes leave no packet. Serial bytes become a record with kind 0; on sockets they
// become a UDP datagram (the TCP flags go unused) or a PSH-ACK segment that advances the sender's
// sequence.
void CCaptureFile::Bytes(const CaptureLink& link, CaptureDirection direction,
                         const std::vector<Byte>& bytes, CaptureClock::time_point at) {
    if (!IsOpen() || bytes.empty())
        return;
    if (link.kind == CaptureLinkKind::Serial) {
        WriteSerial(link, direction, 0, bytes, at, {});
        return;
    }
    WriteSocket(link, direction, kTcpPsh | kTcpAck, bytes, at, {});
}

// A serial record is written even with no bytes, since its header carries the kind code. On
// sockets, only bytes, a TCP close or a UDP unreachable produce packets, so Nothing or NotAwaited
// with no bytes leaves no packet and no comment.
void CCaptureFile::AnswerRead(const CaptureLink& link, const Answer& answer,
                              CaptureClock::time_point at) {
    if (!IsOpen())
        return;
    const std::string comment = AnswerComment(answer);
    if (link.kind == CaptureLinkKind::Serial) {
        WriteSerial(link, CaptureDirection::FromSign, CaptureKindCode(answer.kind), answer.bytes,
                    at, comment);
        return;
    }
    if (!answer.bytes.empty()) {
        WriteSocket(link, CaptureDirection::FromSign, kTcpPsh | kTcpAck, answer.bytes, at, comment);
    }
    if (answer.kind == AnswerKind::Closed && link.kind == CaptureLinkKind::Tcp)
        WriteSocket(link, CaptureDirection::FromSign, kTcpFin | kTcpAck, {}, at, comment);
    if (answer.kind == AnswerKind::Unreachable && link.kind == CaptureLinkKind::Udp)
        WriteUnreachable(link, at, comment);
}

// The side that closes sends its FIN first, the other answers with its own FIN, and the first side
// ACKs it. The flow is then erased so that a later connection on the same ports starts anew in
// LinkOpened.
void CCaptureFile::LinkClosed(const CaptureLink& link, bool bySign, CaptureClock::time_point at) {
    if (!IsOpen() || link.kind != CaptureLinkKind::Tcp)
        return;
    const CaptureDirection first = bySign ? CaptureDirection::FromSign : CaptureDirection::ToSign;
    const CaptureDirection second = bySign ? CaptureDirection::ToSign : CaptureDirection::FromSign;
    WriteSocket(link, first, kTcpFin | kTcpAck, {}, at, {});
    WriteSocket(link, second, kTcpFin | kTcpAck, {}, at, {});
    WriteSocket(link, first, kTcpAck, {}, at, {});
    m_flows.erase(FlowKey{Addr32(link.localAddress), link.localPort, Addr32(link.remoteAddress),
                          link.remotePort});
}

// The header follows the layout in CaptureFile.h: a COM number outside 1 to 255 is written as 0,
// and a speed of zero or less as 0.
void CCaptureFile::WriteSerial(const CaptureLink& link, CaptureDirection direction,
                               std::uint8_t kind, const std::vector<Byte>& bytes,
                               CaptureClock::time_point at, const std::string& comment) {
    std::vector<Byte> record;
    record.reserve(kSerialHeaderBytes + bytes.size());
    record.push_back(1);
    record.push_back(Byte(direction));
    record.push_back(kind);
    record.push_back(Byte(link.comNumber > 0 && link.comNumber < 256 ? link.comNumber : 0));
    Be32(record, std::uint32_t(link.speed > 0 ? link.speed : 0));
    record.push_back(link.parity ? 1 : 0);
    // Three reserved zero bytes bring the header to 1+1+1+1+4+1+3 = 12 bytes, kSerialHeaderBytes.
    record.insert(record.end(), 3, 0);
    record.insert(record.end(), bytes.begin(), bytes.end());
    m_writer.WritePacket(SerialInterface(link), Micros(at), record, comment);
}

// Source and destination ports swap by direction.
void CCaptureFile::WriteSocket(const CaptureLink& link, CaptureDirection direction,
                               std::uint8_t tcpFlags, const std::vector<Byte>& payload,
                               CaptureClock::time_point at, const std::string& comment) {
    const bool toSign = direction == CaptureDirection::ToSign;
    const std::uint16_t src = toSign ? link.localPort : link.remotePort;
    const std::uint16_t dst = toSign ? link.remotePort : link.localPort;
    std::vector<Byte> l4;
    if (link.kind == CaptureLinkKind::Udp) {
        Be16(l4, src);
        Be16(l4, dst);
        Be16(l4, std::uint32_t(8 + payload.size()));
        Be16(l4, 0); // no checksum: allowed over IPv4
        l4.insert(l4.end(), payload.begin(), payload.end());
        // Remembered so a later ICMP message can quote the length of the datagram it refers to.
        if (toSign)
            FlowOf(link).lastSent = payload.size();
        WriteIp(direction, link, kProtoUdp, l4, at, comment);
        return;
    }
    Flow& flow = FlowOf(link);
    // A reference, so the advance below updates the sender's counter in the flow.
    std::uint32_t& seq = toSign ? flow.ourNext : flow.signNext;
    const std::uint32_t ack = toSign ? flow.signNext : flow.ourNext;
    Be16(l4, src);
    Be16(l4, dst);
    Be32(l4, seq);
    // The acknowledgment is the other side's next number, written only when the ACK flag is set.
    Be32(l4, (tcpFlags & kTcpAck) ? ack : 0);
    l4.push_back(0x50); // 20-byte header
    l4.push_back(tcpFlags);
    Be16(l4, 65535);
    Be16(l4, 0); // checksum, below
    Be16(l4, 0);
    l4.insert(l4.end(), payload.begin(), payload.end());
    const auto& s = toSign ? link.localAddress : link.remoteAddress;
    const auto& d = toSign ? link.remoteAddress : link.localAddress;
    // The pseudo-header sum adds both addresses as 16-bit halves, the protocol and the segment
    // length; it may exceed 16 bits, which InternetChecksum folds.
    std::uint32_t pseudo = (Addr32(s) >> 16) + (Addr32(s) & 0xFFFF) + (Addr32(d) >> 16) +
                           (Addr32(d) & 0xFFFF) + kProtoTcp + std::uint32_t(l4.size());
    const std::uint16_t sum = InternetChecksum(l4, pseudo);
    // Bytes 16 and 17 are the TCP checksum field, zero while the sum was taken.
    l4[16] = Byte(sum >> 8);
    l4[17] = Byte(sum);
    // SYN and FIN each take one number on top of the payload, so a 5-byte PSH segment at 1000
    // moves the sender to 1005.
    seq += std::uint32_t(payload.size()) + ((tcpFlags & (kTcpSyn | kTcpFin)) ? 1 : 0);
    WriteIp(direction, link, kProtoTcp, l4, at, comment);
}

void CCaptureFile::WriteUnreachable(const CaptureLink& link, CaptureClock::time_point at,
                                    const std::string& comment) {
    // The ICMP message quotes the datagram's IP header and its first 8 bytes (the UDP header).
    std::vector<Byte> quoted;
    // FlowOf makes an empty flow if none exists, so the quote then claims a bare 8-byte UDP
    // header. After a 12-byte datagram the UDP length is 20 and the quoted IP total is 40.
    const std::size_t udpLength = 8 + FlowOf(link).lastSent;
    quoted.push_back(0x45);
    quoted.push_back(0);
    Be16(quoted, std::uint32_t(20 + udpLength));
    Be16(quoted, 0);
    Be16(quoted, 0x4000);
    quoted.push_back(64);
    quoted.push_back(kProtoUdp);
    Be16(quoted, 0);
    Be32(quoted, Addr32(link.localAddress));
    Be32(quoted, Addr32(link.remoteAddress));
    // The quoted IP header gets its own checksum before the UDP header is appended after it.
    const std::uint16_t ipSum = InternetChecksum(quoted);
    quoted[10] = Byte(ipSum >> 8);
    quoted[11] = Byte(ipSum);
    Be16(quoted, link.localPort);
    Be16(quoted, link.remotePort);
    Be16(quoted, std::uint32_t(udpLength));
    Be16(quoted, 0);
    // Type 3, code 3, followed by a zeroed checksum and four unused bytes; the checksum covers the
    // whole message, quote included.
    std::vector<Byte> icmp{3, 3, 0, 0, 0, 0, 0, 0}; // destination unreachable: port
    icmp.insert(icmp.end(), quoted.begin(), quoted.end());
    const std::uint16_t sum = InternetChecksum(icmp);
    icmp[2] = Byte(sum >> 8);
    icmp[3] = Byte(sum);
    WriteIp(CaptureDirection::FromSign, link, kProtoIcmp, icmp, at, comment);
}

// Wraps the layer-4 bytes in a 14-byte Ethernet header (the two fixed MACs, EtherType 0x0800) and
// a 20-byte IPv4 header, with addresses swapped by direction.
void CCaptureFile::WriteIp(CaptureDirection direction, const CaptureLink& link,
                           std::uint8_t protocol, const std::vector<Byte>& l4,
                           CaptureClock::time_point at, const std::string& comment) {
    const bool toSign = direction == CaptureDirection::ToSign;
    std::vector<Byte> packet;
    packet.reserve(14 + 20 + l4.size());
    const auto& dstMac = toSign ? kSignMac : kOurMac;
    const auto& srcMac = toSign ? kOurMac : kSignMac;
    packet.insert(packet.end(), dstMac.begin(), dstMac.end());
    packet.insert(packet.end(), srcMac.begin(), srcMac.end());
    Be16(packet, 0x0800);
    std::vector<Byte> ip;
    // 0x45 is IPv4 with a five-word (20-byte) header.
    ip.push_back(0x45);
    ip.push_back(0);
    Be16(ip, std::uint32_t(20 + l4.size()));
    // The identification counts up per packet written and wraps at 65536.
    Be16(ip, m_ipId++);
    Be16(ip, 0x4000); // don't fragment
    ip.push_back(64);
    ip.push_back(protocol);
    Be16(ip, 0);
    Be32(ip, Addr32(toSign ? link.localAddress : link.remoteAddress));
    Be32(ip, Addr32(toSign ? link.remoteAddress : link.localAddress));
    // Taken with the checksum field still zero, then stored at bytes 10 and 11.
    const std::uint16_t sum = InternetChecksum(ip);
    ip[10] = Byte(sum >> 8);
    ip[11] = Byte(sum);
    packet.insert(packet.end(), ip.begin(), ip.end());
    packet.insert(packet.end(), l4.begin(), l4.end());
    m_writer.WritePacket(EthernetInterface(), Micros(at), packet, comment);
}

} // namespace kalvor
