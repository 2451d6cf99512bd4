// SPDX-License-Identifier: GPL-3.0-or-later

#include "HeadlessForm.h"

#include "LogTime.h"
#include "TextCodec.h"

namespace kalvor::cli {

std::string CHeadlessForm::PrintableEntry(const std::string& cp1252Text) {
    std::string text = Cp1252ToUtf8(cp1252Text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        out += text[i];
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
