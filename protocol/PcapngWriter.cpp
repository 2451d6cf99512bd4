// SPDX-License-Identifier: GPL-3.0-or-later

#include "PcapngWriter.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace kalvor {

namespace {

// Block type codes: section header, interface description, enhanced packet.
constexpr std::uint32_t kSectionHeader = 0x0A0D0D0A;
constexpr std::uint32_t kInterfaceDescription = 0x00000001;
constexpr std::uint32_t kEnhancedPacket = 0x00000006;
constexpr std::uint16_t kOptEnd = 0;
constexpr std::uint16_t kOptComment = 1;
constexpr std::uint16_t kShbUserAppl = 4;
constexpr std::uint16_t kIfName = 2;
constexpr std::uint16_t kIfDescription = 3;
// The capture length announced for each interface; packets are written whole, with captured and
// original lengths equal.
constexpr std::uint32_t kSnapLength = 65535;

// Blocks are written in the machine's byte order; the byte-order magic tells readers which.
void Put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    std::uint8_t b[2];
    std::memcpy(b, &v, 2);
    out.insert(out.end(), b, b + 2);
}
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    std::uint8_t b[4];
    std::memcpy(b, &v, 4);
    out.insert(out.end(), b, b + 4);
}
void Pad4(std::vector<std::uint8_t>& out) {
    while (out.size() % 4 != 0)
        out.push_back(0);
}
void PutOption(std::vector<std::uint8_t>& out, std::uint16_t code, const std::string& text) {
    if (text.empty())
        return;
    // The option length field holds 16 bits, so a longer text is cut to 0xFFFF bytes; the padding
    // after it is not counted in that length.
    const std::size_t size = text.size() < 0xFFFF ? text.size() : 0xFFFF;
    Put16(out, code);
    Put16(out, std::uint16_t(size));
    out.insert(out.end(), text.begin(), text.begin() + std::ptrdiff_t(size));
    // Pad4 aligns the whole vector, which works because every body starts 8 bytes into its block.
    Pad4(out);
}
void EndOptions(std::vector<std::uint8_t>& out) {
    Put16(out, kOptEnd);
    Put16(out, 0);
}

} // namespace

CPcapngWriter::~CPcapngWriter() {
    Close();
}

bool CPcapngWriter::Open(const std::string& path, const std::string& application) {
    // A second Open ends the earlier file first.
    Close();
    // Not blocking on a FIFO that nobody reads yet: that is an error now, not a hang.
    m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                  0666);
    if (m_fd < 0) {
        m_error = path + ": " + std::strerror(errno);
        return false;
    }
    ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) & ~O_NONBLOCK);
    // The counters and error are reset only after a successful open.
    m_interfaces = 0;
    m_packets = 0;
    m_written = 0;
    m_failed = false;
    m_error.clear();
    std::vector<std::uint8_t> body;
    Put32(body, 0x1A2B3C4D);
    Put16(body, 1); // version 1.0
    Put16(body, 0);
    Put32(body, 0xFFFFFFFF); // section length unknown
    Put32(body, 0xFFFFFFFF);
    PutOption(body, kShbUserAppl, application);
    EndOptions(body);
    if (WriteBlock(kSectionHeader, body))
        return true;
    // A failed header write leaves only the reason in m_error; the path goes in front of it here.
    m_error = path + ": " + m_error;
    return false;
}

void CPcapngWriter::Close() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

int CPcapngWriter::AddInterface(std::uint16_t linkType, const std::string& name,
                                const std::string& description) {
    std::vector<std::uint8_t> body;
    Put16(body, linkType);
    Put16(body, 0);
    Put32(body, kSnapLength);
    PutOption(body, kIfName, name);
    PutOption(body, kIfDescription, description);
    EndOptions(body);
    WriteBlock(kInterfaceDescription, body);
    // Ids follow the order of calls from 0, as readers number a section's interfaces; WritePacket
    // takes one of them.
    return m_interfaces++;
}

bool CPcapngWriter::WritePacket(int interfaceId, std::uint64_t timeUs,
                                const std::vector<std::uint8_t>& data, const std::string& comment) {
    std::vector<std::uint8_t> body;
    body.reserve(32 + data.size() + comment.size());
    Put32(body, std::uint32_t(interfaceId));
    // The microsecond stamp is split into its high and low 32 bits: 0x100000002 gives 1, then 2.
    Put32(body, std::uint32_t(timeUs >> 32));
    Put32(body, std::uint32_t(timeUs & 0xFFFFFFFFu));
    Put32(body, std::uint32_t(data.size()));
    Put32(body, std::uint32_t(data.size()));
    body.insert(body.end(), data.begin(), data.end());
    Pad4(body);
    // The options, with their end marker, are written only when there is a comment.
    if (!comment.empty()) {
        PutOption(body, kOptComment, comment);
        EndOptions(body);
    }
    if (!WriteBlock(kEnhancedPacket, body))
        return false;
    ++m_packets;
    return true;
}

bool CPcapngWriter::WriteBlock(std::uint32_t type, const std::vector<std::uint8_t>& body) {
    if (m_fd < 0)
        return false;
    std::vector<std::uint8_t> block;
    // Type, length and the trailing length copy take 4 bytes each, so a 28-byte body makes a
    // 40-byte block.
    const std::uint32_t total = std::uint32_t(12 + body.size());
    block.reserve(total);
    Put32(block, type);
    Put32(block, total);
    block.insert(block.end(), body.begin(), body.end());
    Put32(block, total);
    std::size_t done = 0;
    // Partial writes are resumed at the byte where they stopped; EINTR is retried.
    while (done < block.size()) {
        const ssize_t n = ::write(m_fd, block.data() + done, block.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that returns 0 is reported as EIO.
            const int error = n < 0 ? errno : EIO;
            // Part of a block is no packet: the file goes back to its last whole block (a FIFO
            // or a device cannot be cut back; its reader sees the stream end there).
            if (done > 0 && ::ftruncate(m_fd, off_t(m_written)) == 0)
                ::lseek(m_fd, off_t(m_written), SEEK_SET);
            m_error = std::strerror(error);
            m_failed = true;
            // After a failure the file is closed, so every later write returns false at the m_fd
            // check.
            Close();
            return false;
        }
        done += std::size_t(n);
    }
    // m_written counts only whole blocks, which is the length the file is cut back to when a later
    // block fails.
    m_written += block.size();
    return true;
}

} // namespace kalvor
