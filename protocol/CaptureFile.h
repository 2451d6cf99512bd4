// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "CaptureTap.h"
#include "PcapngWriter.h"

#include <cstdint>
#include <map>
#include <string>
#include <tuple>

// A capture of what travelled, as a pcapng file any packet tool opens:
// - sockets as Ethernet / IPv4 / UDP or TCP packets with their real addresses and ports (TCP
//   with its handshake, consistent sequence numbers and its closing; an unreachable port as
//   the ICMP message), so the tools' own dissectors run first;
// - the serial line as LINKTYPE_USER0 records: our header (kSerialHeaderBytes) then the bytes.
// Every answer packet carries a comment with the answer as the link judged it and its time.
// Written as it goes; the only state kept is one entry per open TCP connection (bounded).
//
// Serial header, all fields unsigned, big-endian:
//   0  version (1)        1  direction: 0 to the sign, 1 from the sign
//   2  answer kind (0: plain bytes; else CaptureKindCode)   3  COM number (0: none)
//   4  speed in Bd (4 bytes)      8  flags: bit 0 set for 7 data bits with even parity
//   9  3 bytes reserved (0)
namespace kalvor {

inline constexpr std::size_t kSerialHeaderBytes = 12;
inline constexpr std::size_t kMaxTrackedFlows = 256;

// The code an answer kind has in the serial header: 1 nothing, 2 ACK, 3 NAK, 4 other bytes,
// 5 closed, 6 datagram, 7 unreachable, 8 echo missing, 9 echo differs, 10 not awaited.
std::uint8_t CaptureKindCode(AnswerKind kind);

class CCaptureFile final : public ICaptureTap {
public:
    CCaptureFile() = default;
    // Creates the file; false with the reason in Error().
    bool Open(const std::string& path);
    bool IsOpen() const { return m_writer.IsOpen(); }
    void Close() { m_writer.Close(); }
    std::string Error() const { return m_writer.Error(); }
    // A write failed (a full disk, a reader gone): the capture ended there, every packet before
    // it whole; Error() says why.
    bool Failed() const { return m_writer.Failed(); }
    long long Packets() const { return m_writer.Packets(); }

    void LinkOpened(const CaptureLink& link, CaptureClock::time_point at) override;
    void Bytes(const CaptureLink& link, CaptureDirection direction, const std::vector<Byte>& bytes,
               CaptureClock::time_point at) override;
    void AnswerRead(const CaptureLink& link, const Answer& answer,
                    CaptureClock::time_point at) override;
    void LinkClosed(const CaptureLink& link, bool bySign, CaptureClock::time_point at) override;

private:
    struct Flow {
        std::uint32_t ourNext = 1000;  // next sequence number from our side
        std::uint32_t signNext = 5000; // next sequence number from the sign
        std::size_t lastSent = 0;      // bytes of the last datagram sent (for ICMP)
    };
    using FlowKey = std::tuple<std::uint32_t, std::uint16_t, std::uint32_t, std::uint16_t>;
    // Each connection starts its sequence numbers further on than the one before, as a real
    // stack's clock does: loopback reuses a local port at once, and a second connection on the
    // same ports with the same numbers would read as a retransmission of the first.
    static constexpr std::uint32_t kSequenceStep = 100000;

    int SerialInterface(const CaptureLink& link);
    int EthernetInterface();
    Flow& FlowOf(const CaptureLink& link);
    void WriteSerial(const CaptureLink& link, CaptureDirection direction, std::uint8_t kind,
                     const std::vector<Byte>& bytes, CaptureClock::time_point at,
                     const std::string& comment);
    void WriteSocket(const CaptureLink& link, CaptureDirection direction, std::uint8_t tcpFlags,
                     const std::vector<Byte>& payload, CaptureClock::time_point at,
                     const std::string& comment);
    void WriteUnreachable(const CaptureLink& link, CaptureClock::time_point at,
                          const std::string& comment);
    void WriteIp(CaptureDirection direction, const CaptureLink& link, std::uint8_t protocol,
                 const std::vector<Byte>& l4, CaptureClock::time_point at,
                 const std::string& comment);

    CPcapngWriter m_writer;
    int m_ethernet = -1;
    std::map<std::string, int> m_serial;
    std::map<FlowKey, Flow> m_flows;
    std::uint32_t m_connections = 0; // TCP connections opened so far
    std::uint16_t m_ipId = 1;
};

} // namespace kalvor
