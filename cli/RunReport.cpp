// SPDX-License-Identifier: GPL-3.0-or-later

#include "RunReport.h"

#include "CliOptions.h"
#include "JsonLines.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <iterator>

namespace kalvor::cli {

// NotAcknowledged, and any value outside the listed enumerators, falls out of the switch to
// "not_acknowledged".
QString OutcomeName(Outcome outcome) {
    switch (outcome) {
    case Outcome::LinkFailed:
        return QStringLiteral("link_failed");
    case Outcome::WriteFailed:
        return QStringLiteral("write_failed");
    case Outcome::Sent:
        return QStringLiteral("sent");
    case Outcome::Acknowledged:
        return QStringLiteral("acknowledged");
    case Outcome::NotAcknowledged:
        break;
    }
    return QStringLiteral("not_acknowledged");
}

// Lowercase hex, two digits per byte and no separators: bytes 0x02, 0xAB give "02ab".
QString HexBytes(const DisplayFrame& bytes) {
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())).toHex());
}

// ---- Answer times ----

std::size_t CAnswerHistogram::BucketOf(std::uint64_t micros) {
    // Values below kExact have a bucket each. Above, exponent is the index of the leading bit, and
    // the bits just below it, taken from exponent - 7 and masked to kSubBuckets - 1, pick the
    // bucket within that power of two.
    if (micros < kExact)
        return std::size_t(micros);
    const int exponent = std::bit_width(micros) - 1; // 10 and up
    const std::uint64_t sub = (micros >> (exponent - 7)) & (kSubBuckets - 1);
    return kExact + std::size_t(exponent - 10) * kSubBuckets + std::size_t(sub);
}

// The inverse of BucketOf: the leading bit plus the sub-bucket shifted back into place, the
// smallest value in the bucket; bucket kExact + 2 * kSubBuckets gives exponent 12 and 4096.
std::uint64_t CAnswerHistogram::LowestOf(std::size_t bucket) {
    if (bucket < kExact)
        return bucket;
    const std::size_t exponent = 10 + (bucket - kExact) / kSubBuckets;
    const std::uint64_t sub = (bucket - kExact) % kSubBuckets;
    return (std::uint64_t{1} << exponent) | (sub << (exponent - 7));
}

void CAnswerHistogram::Add(std::int64_t micros) {
    // Negative times count as 0 and values past the last bucket are counted in it, while m_min and
    // m_max keep the exact extremes.
    micros = std::max<std::int64_t>(0, micros);
    ++m_counts[std::min(BucketOf(std::uint64_t(micros)), kBuckets - 1)];
    m_min = m_count == 0 ? micros : std::min(m_min, micros);
    m_max = m_count == 0 ? micros : std::max(m_max, micros);
    ++m_count;
}

AnswerSpread CAnswerHistogram::Spread() const {
    AnswerSpread s;
    s.count = m_count;
    if (m_count == 0)
        return s;
    s.min = double(m_min);
    s.max = double(m_max);
    // Nearest rank: the value with rank ceil(p * count).
    const auto percentile = [this](double p) {
        const auto rank = std::max<long long>(1, (long long)(p * double(m_count) + 0.999999));
        long long seen = 0;
        for (std::size_t b = 0; b < kBuckets; ++b) {
            seen += (long long)m_counts[b];
            if (seen >= rank)
                return std::clamp(double(LowestOf(b)), double(m_min), double(m_max));
        }
        return double(m_max);
    };
    s.p50 = percentile(0.50);
    s.p99 = percentile(0.99);
    return s;
}

// ---- The run ----

void CRunStats::Add(const CliFrame& frame) {
    // The first frame's time is the start of the span the rate is taken over.
    if (m_frames == 0)
        m_first = frame.steadyAt;
    m_last = frame.steadyAt;
    ++m_frames;
    // The answer kind indexes m_answerKinds, one counter per AnswerKind in enum order.
    ++m_answerKinds[std::size_t(frame.answer.kind)];
    m_discarded += frame.discardedBytes;
    switch (frame.outcome) {
    case Outcome::Acknowledged:
        ++m_acknowledged;
        // Only acknowledged frames with a measured answer time feed the histogram.
        if (frame.answerTime)
            m_answers.Add(frame.answerTime->count());
        break;
    case Outcome::Sent:
        ++m_sent;
        break;
    case Outcome::LinkFailed:
        // A link failure counts both as a link failure and as a failure.
        ++m_linkFailed;
        ++m_failed;
        break;
    case Outcome::WriteFailed:
    case Outcome::NotAcknowledged:
        ++m_failed;
        break;
    }
}

RunSummary CRunStats::Summary() const {
    RunSummary s;
    s.frames = m_frames;
    s.acknowledged = m_acknowledged;
    s.sent = m_sent;
    s.failed = m_failed;
    s.linkFailed = m_linkFailed;
    s.answers = m_answerKinds;
    s.answer = m_answers.Spread();
    s.discarded = m_discarded;
    if (m_frames > 0) {
        // seconds runs from m_start to the last frame; the rate instead spans first to last frame.
        s.seconds = std::chrono::duration<double>(m_last - m_start).count();
        // Frames per second between the first frame and the last, as a run paces them; a
        // single frame has only the time it took.
        const double span = std::chrono::duration<double>(m_last - m_first).count();
        // Eleven frames with the first at 0 s and the last at 2 s make ten intervals, 5 frames/s;
        // one frame, or a zero span, falls back to frames over seconds.
        if (m_frames > 1 && span > 0)
            s.rate = double(m_frames - 1) / span;
        else if (s.seconds > 0)
            s.rate = double(m_frames) / s.seconds;
    }
    return s;
}

int CRunStats::ExitStatus() const {
    // kExitLinkFailed only when every frame failed on the link; otherwise passing needs no
    // failures and no more discarded bytes than frames, so 10 frames and 11 discarded bytes give
    // kExitNotAcknowledged.
    if (m_frames > 0 && m_linkFailed == m_frames)
        return kExitLinkFailed;
    return m_failed == 0 && m_discarded <= m_frames ? kExitOk : kExitNotAcknowledged;
}

namespace {

QString Duration(double micros) {
    // 1500 us prints "1.500 ms"; 999.6 us prints "1000 us", since the test is made before
    // rounding.
    if (micros >= 1000)
        return QString::number(micros / 1000.0, 'f', 3) + QStringLiteral(" ms");
    return QString::number(micros, 'f', 0) + QStringLiteral(" us");
}

} // namespace

// NotAwaited, and any value outside the listed enumerators, falls through to "not_awaited". These
// keys name the "answers" object in SummaryJson.
QString AnswerKey(AnswerKind kind) {
    switch (kind) {
    case AnswerKind::Nothing:
        return QStringLiteral("nothing");
    case AnswerKind::Ack:
        return QStringLiteral("ack");
    case AnswerKind::Nak:
        return QStringLiteral("nak");
    case AnswerKind::Other:
        return QStringLiteral("other");
    case AnswerKind::Closed:
        return QStringLiteral("closed");
    case AnswerKind::Datagram:
        return QStringLiteral("datagram");
    case AnswerKind::Unreachable:
        return QStringLiteral("unreachable");
    case AnswerKind::EchoMissing:
        return QStringLiteral("echo_missing");
    case AnswerKind::EchoDiffers:
        return QStringLiteral("echo_differs");
    case AnswerKind::Echo:
        return QStringLiteral("echo");
    case AnswerKind::Collision:
        return QStringLiteral("collision");
    case AnswerKind::NotAwaited:
        break;
    }
    return QStringLiteral("not_awaited");
}

QString SummaryText(const RunSummary& s) {
    // The sent, link, answer-time, discarded and not-judged parts appear only when they have
    // something to report.
    QString text =
        QStringLiteral("summary: frames %1, acknowledged %2, ").arg(s.frames).arg(s.acknowledged);
    if (s.sent > 0)
        text += QStringLiteral("sent without waiting %1, ").arg(s.sent);
    text += QStringLiteral("failed %1").arg(s.failed);
    if (s.linkFailed > 0)
        text += QStringLiteral(" (link %1)").arg(s.linkFailed);
    if (s.answer.count > 0)
        text += QStringLiteral(", answer time min %1 / p50 %2 / p99 %3 / max %4")
                    .arg(Duration(s.answer.min), Duration(s.answer.p50), Duration(s.answer.p99),
                         Duration(s.answer.max));
    text += QStringLiteral(", rate %1 frames/s in %2 s")
                .arg(QString::number(s.rate, 'f', 1), QString::number(s.seconds, 'f', 2));
    if (s.discarded > 0)
        text += QStringLiteral(", discarded %1 unsolicited bytes").arg(s.discarded);
    if (!s.judged)
        text += QStringLiteral("; sent, not judged");
    return text;
}

QString DiscardedReason(const RunSummary& s) {
    // Empty when the discarded bytes are within bounds; SummaryJson then adds no "reason".
    if (!s.TooManyDiscarded())
        return {};
    return QStringLiteral("%1 unsolicited bytes came from the line and were discarded, more than "
                          "the %2 frames sent: an answer read may have been one of them, not the "
                          "sign's answer to the frame")
        .arg(s.discarded)
        .arg(s.frames);
}

QJsonObject SummaryJson(const RunSummary& s, int exitStatus) {
    QJsonObject answer;
    // With no answer times, answer_us is an empty object, and the merge's RowOfSummary then finds
    // no p50 or p99.
    if (s.answer.count > 0)
        answer = QJsonObject{{"min", s.answer.min},
                             {"p50", s.answer.p50},
                             {"p99", s.answer.p99},
                             {"max", s.answer.max}};
    QJsonObject kinds;
    // Only kinds seen at least once are written; the index is cast back to AnswerKind, so counters
    // follow enum order.
    for (int k = 0; k < int(s.answers.size()); ++k)
        if (s.answers[std::size_t(k)] > 0)
            kinds.insert(AnswerKey(AnswerKind(k)), double(s.answers[std::size_t(k)]));
    // Counts are stored as doubles, the number type QJsonValue holds; the merge truncates them
    // back to integers.
    QJsonObject summary{{"event", "summary"},
                        {"answers", kinds},
                        {"frames", double(s.frames)},
                        {"acknowledged", double(s.acknowledged)},
                        {"sent", double(s.sent)},
                        {"failed", double(s.failed)},
                        {"link_failed", double(s.linkFailed)},
                        {"answer_us", answer},
                        {"seconds", s.seconds},
                        {"rate", s.rate},
                        {"discarded_bytes", double(s.discarded)},
                        {"judged", s.judged},
                        {"exit_status", exitStatus}};
    if (const QString reason = DiscardedReason(s); !reason.isEmpty())
        summary.insert(QStringLiteral("reason"), reason);
    if (!s.judged)
        summary.insert(QStringLiteral("verdict"), QStringLiteral("sent, not judged"));
    return summary;
}

namespace {

// The same keys as OutcomeName, as plain C strings for CJsonLine.
const char* OutcomeKey(Outcome outcome) {
    switch (outcome) {
    case Outcome::LinkFailed:
        return "link_failed";
    case Outcome::WriteFailed:
        return "write_failed";
    case Outcome::Sent:
        return "sent";
    case Outcome::Acknowledged:
        return "acknowledged";
    case Outcome::NotAcknowledged:
        break;
    }
    return "not_acknowledged";
}

// "2026-01-31T14:05:00.123Z". The date part is made once per second.
void AppendUtcTime(QByteArray& out, std::chrono::system_clock::time_point at) {
    // The date text is cached per thread and remade only when the second changes, so frames within
    // one second share one gmtime_r and strftime.
    thread_local std::time_t cachedSecond = -1;
    thread_local char cachedText[32] = {};
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch());
    const std::time_t second = std::time_t(ms.count() / 1000);
    if (second != cachedSecond) {
        std::tm utc{};
        gmtime_r(&second, &utc);
        std::strftime(cachedText, sizeof cachedText, "%Y-%m-%dT%H:%M:%S", &utc);
        cachedSecond = second;
    }
    const int milli = int(ms.count() % 1000);
    // Three digits always: 7 ms gives ".007Z".
    const char millis[] = {'.', char('0' + milli / 100), char('0' + milli / 10 % 10),
                           char('0' + milli % 10), 'Z'};
    out += cachedText;
    out.append(millis, qsizetype(sizeof millis));
}

} // namespace

QByteArray FrameJsonLine(const CliFrame& f, const char* link) {
    QByteArray time;
    AppendUtcTime(time, f.at);
    const QByteArray answerKind = AnswerKey(f.answer.kind).toLatin1();
    CJsonLine counters;
    counters.Integer("send", f.counters.Send)
        .Integer("good", f.counters.Good)
        .Integer("bad", f.counters.Bad);
    CJsonLine line;
    line.Text("event", "frame")
        .Integer("index", f.index)
        .Text("time", std::string_view(time.constData(), std::size_t(time.size())))
        .Text("link", link)
        .Integer("address", f.address)
        .Hex("checksum", f.frame.empty() ? nullptr : &f.frame.back(), f.frame.empty() ? 0 : 1)
        .Hex("frame", f.frame.data(), f.frame.size())
        .Text("outcome", OutcomeKey(f.outcome))
        .Text("answer", std::string_view(answerKind.constData(), std::size_t(answerKind.size())))
        .Hex("answer_bytes", f.answer.bytes.data(), f.answer.bytes.size())
        .Integer("answer_size", f.answer.size);
    // answer_us is written as null when no answer time was measured, so the key is always present.
    if (f.answerTime)
        line.Integer("answer_us", f.answerTime->count());
    else
        line.Null("answer_us");
    line.Integer("grace_us", f.answer.graceWait.count()).Object("counters", counters);
    // xor_step and error appear only when set, unlike the fields above.
    if (f.xorStep)
        line.Integer("xor_step", *f.xorStep);
    if (!f.errorText.empty())
        line.Text("error", QString::fromStdString(f.errorText));
    return line.Object();
}

} // namespace kalvor::cli
