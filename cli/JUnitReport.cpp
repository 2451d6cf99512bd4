// SPDX-License-Identifier: GPL-3.0-or-later

#include "JUnitReport.h"

#include "TestRun.h"
#include "TextCodec.h"

#include <QDateTime>
#include <QSysInfo>

namespace kalvor::cli {

namespace {

QString Utf8(const std::string& text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// The value is printed as two zero-padded hex digits, so 10 gives "checksum 0x0a".
QString ChecksumName(Byte checksum) {
    return QStringLiteral("checksum 0x%1").arg(unsigned(checksum), 2, 16, QLatin1Char('0'));
}

// "frame 12 (2026-01-31T14:05:00.123Z): NAK after 0.3 ms" and the like.
QString FrameLine(const CliFrame& f) {
    QString line =
        QStringLiteral("frame %1 at %2: %3")
            .arg(f.index)
            .arg(QDateTime::fromMSecsSinceEpoch(
                     std::chrono::duration_cast<std::chrono::milliseconds>(f.at.time_since_epoch())
                         .count())
                     .toString(Qt::ISODateWithMs),
                 OutcomeName(f.outcome));
    // Only failing outcomes get a suffix. Link and write failures add the error text; a missing
    // ACK adds what the answer held.
    if (f.outcome == Outcome::LinkFailed || f.outcome == Outcome::WriteFailed)
        line += QStringLiteral(" - ") + Utf8(f.errorText);
    else if (f.outcome == Outcome::NotAcknowledged)
        line += QStringLiteral(" - ") + Utf8(AnswerDetail(f.answer));
    return line;
}

} // namespace

QString CommandName(Command command) {
    return CommandText(command);
}

// The class name is "kalvor-cli.<command>.<link part>", so suites from different commands or links
// get different names.
CCliJUnit::CCliJUnit(const CliOptions& options) : m_options(options) {
    const QString command = CommandName(options.command);
    m_suite.className =
        QStringLiteral("kalvor-cli.%1.%2").arg(command, JUnitNamePart(options.link.Describe()));
}

// Every command except loop gets one case per frame. A loop gets one case per frame only when
// junitPerFrame is set; otherwise it gets a single summary case, built in Write.
bool CCliJUnit::OneCasePerFrame() const {
    return m_options.command != Command::Loop || m_options.junitPerFrame;
}

JUnitCase CCliJUnit::CaseOf(const CliFrame& f, Command command) {
    JUnitCase c;
    // XOR steps are named by the frame's last byte, which is the checksum. Scan frames are named
    // by address, and all others by frame index.
    if (command == Command::XorTest && f.xorStep && !f.frame.empty())
        c.name = ChecksumName(f.frame.back());
    else if (command == Command::Scan)
        c.name = QStringLiteral("address %1").arg(f.address);
    else
        c.name = QStringLiteral("frame %1").arg(f.index);
    // The time comes from the answer time and is 0 when none was recorded; for example, 300 µs
    // gives 0.0003 s.
    c.seconds =
        std::chrono::duration<double>(f.answerTime.value_or(std::chrono::microseconds(0))).count();
    c.detail = QStringLiteral("frame %1 (%2)")
                   .arg(Utf8(Cp1252ToUtf8(RenderFrameText(f.frame))), HexBytes(f.frame));
    // Acknowledged and Sent keep the case's default result and type.
    switch (f.outcome) {
    case Outcome::Acknowledged:
    case Outcome::Sent:
        break;
    case Outcome::NotAcknowledged:
        c.result = JUnitCase::Result::Failure;
        c.type = QStringLiteral("NotAcknowledged");
        c.message = QStringLiteral("no ACK received: %1").arg(Utf8(AnswerDetail(f.answer)));
        break;
    case Outcome::LinkFailed:
        c.result = JUnitCase::Result::Error;
        c.type = QStringLiteral("LinkFailed");
        c.message = QStringLiteral("the link did not open: %1").arg(Utf8(f.errorText));
        break;
    case Outcome::WriteFailed:
        c.result = JUnitCase::Result::Error;
        c.type = QStringLiteral("WriteFailed");
        c.message = QStringLiteral("the frame could not be written: %1").arg(Utf8(f.errorText));
        break;
    }
    return c;
}

void CCliJUnit::Add(const CliFrame& frame) {
    // In loop summary mode, a passing frame adds nothing here; it is counted only through the run
    // summary handed to Write.
    if (OneCasePerFrame()) {
        m_suite.Add(CaseOf(frame, m_options.command));
        return;
    }
    if (frame.Passed())
        return;
    // Every failing frame is counted, but only the first kEvidenceFrames are kept as text. With
    // 250 failures, 100 lines are kept and m_failing reaches 250.
    if (++m_failing <= kEvidenceFrames)
        m_evidence << FrameLine(frame);
}

// Call this after the last Add. Suite metadata is filled here, and then the closing cases are
// appended: a link error or the loop summary, then skipped cases for unsent work, then an
// unsolicited-bytes failure.
bool CCliJUnit::Write(QIODevice& device, const FormValues& values, const RunSummary& summary,
                      const QString& systemOut, const JUnitEnding& ending) {
    const QString command = CommandName(m_options.command);
    m_suite.name = QStringLiteral("%1 %2").arg(command, m_options.link.Describe());
    m_suite.package = QStringLiteral("kalvor-cli");
    m_suite.timestamp =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    m_suite.hostname = QSysInfo::machineHostName();
    m_suite.seconds = summary.seconds;
    m_suite.systemOut = systemOut;
    m_suite.properties = {
        {QStringLiteral("link"), m_options.link.Describe()},
        {QStringLiteral("address"), QString::number(m_options.form.address)},
        {QStringLiteral("attribute"), Utf8(Cp1252ToUtf8(values.attribute))},
        {QStringLiteral("message"), Utf8(Cp1252ToUtf8(values.message))},
        {QStringLiteral("delay_ms"), QString::number(m_options.DelayMs())},
        {QStringLiteral("use_xor"), values.useXor ? QStringLiteral("yes") : QStringLiteral("no")},
        {QStringLiteral("wait_ack"), values.waitAck ? QStringLiteral("yes") : QStringLiteral("no")},
        {QStringLiteral("version"), Version()},
        {QStringLiteral("host"), QSysInfo::machineHostName()},
    };
    // The "ip" property is present only when the ending carries a resolved address.
    if (!ending.resolvedIp.isEmpty())
        m_suite.properties.emplace_back(QStringLiteral("ip"), ending.resolvedIp);
    // Labels come after the built-in properties and are appended as they are, so a label can
    // repeat a built-in key.
    for (const auto& [key, value] : m_options.labels)
        m_suite.properties.emplace_back(key, value);

    // A link that never opened replaces the loop summary case. Cases added earlier by Add stay in
    // the suite.
    if (ending.linkNeverOpened) {
        JUnitCase c;
        c.name = QStringLiteral("link");
        c.result = JUnitCase::Result::Error;
        c.type = QStringLiteral("LinkFailed");
        c.message = ending.linkError;
        m_suite.Add(c);
    } else if (!OneCasePerFrame()) {
        // The loop as one test case: its counts, its answers, its first failing frames.
        JUnitCase c;
        c.name = QStringLiteral("loop of %1 frames").arg(summary.frames);
        c.seconds = summary.seconds;
        QStringList kinds;
        // Only answer kinds with a nonzero count are listed; "none" stands in when no kind was
        // seen.
        for (int k = 0; k < int(summary.answers.size()); ++k)
            if (summary.answers[std::size_t(k)] > 0)
                kinds << QStringLiteral("%1 %2")
                             .arg(AnswerKey(AnswerKind(k)))
                             .arg(summary.answers[std::size_t(k)]);
        const QString counts =
            QStringLiteral("frames %1, acknowledged %2, sent without waiting %3, failed %4 "
                           "(link %5); answers: %6")
                .arg(summary.frames)
                .arg(summary.acknowledged)
                .arg(summary.sent)
                .arg(summary.failed)
                .arg(summary.linkFailed)
                .arg(kinds.isEmpty() ? QStringLiteral("none") : kinds.join(QStringLiteral(", ")));
        c.systemOut = counts;
        if (summary.failed > 0) {
            // If every failure is a link failure, the case is an error. For example, 5 failed with
            // 5 link failures gives Error/LinkFailed, while 5 failed with 2 link failures gives
            // Failure/NotAcknowledged.
            const bool linkOnly = summary.failed == summary.linkFailed;
            c.result = linkOnly ? JUnitCase::Result::Error : JUnitCase::Result::Failure;
            c.type = linkOnly ? QStringLiteral("LinkFailed") : QStringLiteral("NotAcknowledged");
            c.message =
                QStringLiteral("%1 of %2 frames failed").arg(summary.failed).arg(summary.frames);
            QStringList detail = m_evidence;
            // With 250 failing frames and 100 kept, this adds "(150 more failing frames not
            // listed)".
            if (m_failing > kEvidenceFrames)
                detail << QStringLiteral("(%1 more failing frames not listed)")
                              .arg(m_failing - kEvidenceFrames);
            c.detail = counts + u'\n' + detail.join(u'\n');
        }
        m_suite.Add(c);
    }
    // What a stopped run did not send, so the report shows the whole test.
    if (ending.xorNextStep) {
        // Frames are rebuilt from the first unsent step up to kXorTestFrames − 1, so the skipped
        // cases carry the same checksum names the sent steps would have had.
        for (int step = *ending.xorNextStep; step < CTestRun::kXorTestFrames; ++step) {
            const DisplayFrame frame = BuildXorTestFrame(values.address, step);
            JUnitCase c;
            // An empty frame is named "checksum 0x00".
            c.name = ChecksumName(frame.empty() ? Byte{0} : frame.back());
            c.result = JUnitCase::Result::Skipped;
            c.message = QStringLiteral("not sent: the test was stopped");
            m_suite.Add(c);
        }
    }
    if (ending.scanNextAddress) {
        // The range includes the last scan address, m_options.to.
        for (int address = *ending.scanNextAddress; address <= m_options.to; ++address) {
            JUnitCase c;
            c.name = QStringLiteral("address %1").arg(address);
            c.result = JUnitCase::Result::Skipped;
            c.message = QStringLiteral("not sent: the scan was stopped");
            m_suite.Add(c);
        }
    }
    // This property is always added, even when the count is 0, and it comes after the label
    // properties.
    m_suite.properties.emplace_back(QStringLiteral("discarded_bytes"),
                                    QString::number(summary.discarded));
    // A non-empty reason from DiscardedReason turns the bytes that arrived unasked into a failing
    // case of their own.
    if (const QString reason = DiscardedReason(summary); !reason.isEmpty()) {
        JUnitCase c;
        c.name = QStringLiteral("unsolicited bytes");
        c.result = JUnitCase::Result::Failure;
        c.type = QStringLiteral("UnsolicitedBytes");
        c.message = reason;
        m_suite.Add(c);
    }
    return WriteJUnit(device, QStringLiteral("kalvor-cli"), m_suite);
}

} // namespace kalvor::cli
