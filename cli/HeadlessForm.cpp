// SPDX-License-Identifier: GPL-3.0-or-later

#include "HeadlessForm.h"

#include "LogTime.h"
#include "TextCodec.h"

namespace kalvor::cli {

namespace {

// The names of the control bytes, as the frame's own text names STX, ETX, CR, SO, ETB and NUL.
constexpr const char* kControlNames[32] = {"NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL",
                                           "BS",  "HT",  "LF",  "VT",  "FF",  "CR",  "SO",  "SI",
                                           "DLE", "DC1", "DC2", "DC3", "DC4", "NAK", "SYN", "ETB",
                                           "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};

} // namespace

std::string CHeadlessForm::PrintableEntry(const std::string& cp1252Text) {
    const std::string text = Cp1252ToUtf8(cp1252Text);
    std::string out;
    out.reserve(text.size() + 16);
    // Every control byte as its tag: no bell, no cursor moves, one line per entry (a list of
    // lines, as the XOR test's failures, stays on the entry's line).
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20) {
            out += '<';
            out += kControlNames[b];
            out += '>';
        } else {
            out += c;
        }
    }
    return out;
}

void CHeadlessForm::AppendLogLine(const std::string& text) {
    if (m_logSink)
        m_logSink(PrintableEntry(LogEntryText(text)));
}

void CHeadlessForm::AppendErrorLine(const std::string& text) {
    AppendLogLine("!Error : " + text);
}

void CHeadlessForm::MessageBox(const std::string& text, BoxIcon, const std::string& detail) {
    m_lastBox = text;
    m_lastDetail = detail;
}

} // namespace kalvor::cli
