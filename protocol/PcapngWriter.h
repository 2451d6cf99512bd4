// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A pcapng file written as it goes: one section, interfaces added when first needed, one
// enhanced packet block per packet, each handed to the system in one write so a capture cut
// short by a crash keeps every packet written before it. Times are microseconds since 1970 (the
// format's default resolution). Nothing is kept in memory but the interface count.
//
// A block is written whole or not at all: a write that fails (a full disk, a reader gone) cuts
// the file back to the end of the last whole block, and the capture ends there for good, with
// the reason in Error() and Failed() set, for the caller to say once.
namespace kalvor {

inline constexpr std::uint16_t kLinkTypeEthernet = 1;
// The serial line, with our header in front of the bytes: LINKTYPE_USER0.
inline constexpr std::uint16_t kLinkTypeSerial = 147;

class CPcapngWriter {
public:
    CPcapngWriter() = default;
    ~CPcapngWriter();
    CPcapngWriter(const CPcapngWriter&) = delete;
    CPcapngWriter& operator=(const CPcapngWriter&) = delete;

    // Creates (truncates) the file and writes the section header. False with the reason in
    // Error() when the file cannot be written.
    bool Open(const std::string& path, const std::string& application);
    bool IsOpen() const { return m_fd >= 0; }
    // A write failed: the file holds every block before it, whole, and nothing after.
    bool Failed() const { return m_failed; }
    void Close();
    // Adds an interface; returns its number.
    int AddInterface(std::uint16_t linkType, const std::string& name,
                     const std::string& description);
    // Writes one packet. The comment, when not empty, goes with it.
    bool WritePacket(int interfaceId, std::uint64_t timeUs, const std::vector<std::uint8_t>& data,
                     const std::string& comment = {});
    // Packets written so far.
    long long Packets() const { return m_packets; }
    std::string Error() const { return m_error; }

private:
    bool WriteBlock(std::uint32_t type, const std::vector<std::uint8_t>& body);

    int m_fd = -1;
    std::uint64_t m_written = 0; // bytes of whole blocks in the file
    bool m_failed = false;
    int m_interfaces = 0;
    long long m_packets = 0;
    std::string m_error;
};

} // namespace kalvor
