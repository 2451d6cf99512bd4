// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "OperatorForm.h"

#include <functional>
#include <string>

// The operator form without a window: it holds the values the command line gave, keeps what
// the logic shows (icon, counters, layout, the last box) and hands each activity log entry,
// time-stamped as the window's log writes it, to whoever prints it.
namespace kalvor::cli {

class CHeadlessForm : public IOperatorForm {
public:
    // The entry as UTF-8 text: "YYYY/MM/DD HH:MM:SS - text". An entry whose text holds line
    // breaks comes whole, its CR LF pairs as LF.
    using LogSink = std::function<void(const std::string& entry)>;

    explicit CHeadlessForm(const FormValues& values) : m_values(values) {}

    void SetLogSink(LogSink sink) { m_logSink = std::move(sink); }
    // The command line's own changes between frames (the scan moves the address).
    FormValues& Edit() { return m_values; }

    // IOperatorForm. The values are checked when the command line is read, so the data
    // exchange never fails.
    bool UpdateData(bool) override { return true; }
    FormValues Values() const override { return m_values; }
    void SetAckIcon(AckIcon icon) override { m_icon = icon; }
    void ShowTransferCounters(const TransferCounters& counters) override { m_counters = counters; }
    void SetRunLayout(bool running) override { m_running = running; }
    void AppendLogLine(const std::string& text) override;
    void AppendErrorLine(const std::string& text) override;
    // Nobody waits at a box here: its text is kept (the log has said the same), its detail
    // (why a link failed) too, for the error message.
    void MessageBox(const std::string& text, BoxIcon icon, const std::string& detail) override;

    AckIcon Icon() const { return m_icon; }
    const TransferCounters& ShownCounters() const { return m_counters; }
    bool RunLayout() const { return m_running; }
    const std::string& LastBox() const { return m_lastBox; }
    const std::string& LastBoxDetail() const { return m_lastDetail; }

    // The text of a log entry as it is printed: Windows-1252 to UTF-8, every control byte below
    // 0x20 as its tag (<BEL>, <CR>, <LF>, ...), so an entry is one line.
    static std::string PrintableEntry(const std::string& cp1252Text);

private:
    FormValues m_values;
    LogSink m_logSink;
    AckIcon m_icon = IconAckIdle;
    TransferCounters m_counters;
    bool m_running = false;
    std::string m_lastBox;
    std::string m_lastDetail;
};

} // namespace kalvor::cli
