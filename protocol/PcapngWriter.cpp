// SPDX-License-Identifier: GPL-3.0-or-later

#include "PcapngWriter.h"

#include <cerrno>
#include <cstring>

namespace kalvor {

namespace {

constexpr std::uint32_t kSectionHeader = 0x0A0D0D0A;
constexpr std::uint32_t kInterfaceDescription = 0x00000001;
constexpr std::uint32_t kEnhancedPacket = 0x00000006;
constexpr std::uint16_t kOptEnd = 0;
constexpr std::uint16_t kOptComment = 1;
constexpr std::uint16_t kShbUserAppl = 4;
constexpr std::uint16_t kIfName = 2;
constexpr std::uint16_t kIfDescription = 3;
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
    const std::size_t size = text.size() < 0xFFFF ? text.size() : 0xFFFF;
    Put16(out, code);
    Put16(out, std::uint16_t(size));
    out.insert(out.end(), text.begin(), text.begin() + std::ptrdiff_t(size));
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
    Close();
    m_file = std::fopen(path.c_str(), "wb");
    if (!m_file) {
        m_error = path + ": " + std::strerror(errno);
        return false;
    }
    m_interfaces = 0;
    m_packets = 0;
    std::vector<std::uint8_t> body;
    Put32(body, 0x1A2B3C4D);
    Put16(body, 1); // version 1.0
    Put16(body, 0);
    Put32(body, 0xFFFFFFFF); // section length unknown
    Put32(body, 0xFFFFFFFF);
    PutOption(body, kShbUserAppl, application);
    EndOptions(body);
    return WriteBlock(kSectionHeader, body);
}

void CPcapngWriter::Close() {
    if (m_file)
        std::fclose(m_file);
    m_file = nullptr;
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
    return m_interfaces++;
}

bool CPcapngWriter::WritePacket(int interfaceId, std::uint64_t timeUs,
                                const std::vector<std::uint8_t>& data, const std::string& comment) {
    std::vector<std::uint8_t> body;
    body.reserve(32 + data.size() + comment.size());
    Put32(body, std::uint32_t(interfaceId));
    Put32(body, std::uint32_t(timeUs >> 32));
    Put32(body, std::uint32_t(timeUs & 0xFFFFFFFFu));
    Put32(body, std::uint32_t(data.size()));
    Put32(body, std::uint32_t(data.size()));
    body.insert(body.end(), data.begin(), data.end());
    Pad4(body);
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
    if (!m_file)
        return false;
    std::vector<std::uint8_t> block;
    const std::uint32_t total = std::uint32_t(12 + body.size());
    block.reserve(total);
    Put32(block, type);
    Put32(block, total);
    block.insert(block.end(), body.begin(), body.end());
    Put32(block, total);
    if (std::fwrite(block.data(), 1, block.size(), m_file) != block.size() ||
        std::fflush(m_file) != 0) {
        m_error = std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace kalvor
