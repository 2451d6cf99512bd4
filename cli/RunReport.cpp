#include "RunReport.h"

#include "CliOptions.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>

namespace kalvor::cli {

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

QString HexBytes(const DisplayFrame& bytes) {
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())).toHex());
}

AnswerSpread SpreadOf(std::vector<double> micros) {
    AnswerSpread s;
    if (micros.empty())
        return s;
    std::sort(micros.begin(), micros.end());
    const auto rank = [&micros](double p) {
        const auto n = double(micros.size());
        const auto index = std::size_t(std::max(1.0, std::ceil(p / 100.0 * n))) - 1;
        return micros[std::min(index, micros.size() - 1)];
    };
    s.count = int(micros.size());
    s.min = micros.front();
    s.max = micros.back();
    s.p50 = rank(50);
    s.p99 = rank(99);
    return s;
}

void CRunStats::Add(const CliFrame& frame) {
    m_frames.push_back(frame);
}

RunSummary CRunStats::Summary() const {
    RunSummary s;
    std::vector<double> answers;
    for (const CliFrame& f : m_frames) {
        ++s.frames;
        switch (f.outcome) {
        case Outcome::Acknowledged:
            ++s.acknowledged;
            answers.push_back(double(f.answerTime.count()));
            break;
        case Outcome::Sent:
            ++s.sent;
            break;
        case Outcome::LinkFailed:
            ++s.linkFailed;
            ++s.failed;
            break;
        case Outcome::WriteFailed:
        case Outcome::NotAcknowledged:
            ++s.failed;
            break;
        }
    }
    s.answer = SpreadOf(std::move(answers));
    if (!m_frames.empty()) {
        s.seconds = std::chrono::duration<double>(m_frames.back().steadyAt - m_start).count();
        // Frames per second between the first frame and the last, as a run paces them; a
        // single frame has only the time it took.
        const double span =
            std::chrono::duration<double>(m_frames.back().steadyAt - m_frames.front().steadyAt)
                .count();
        if (m_frames.size() > 1 && span > 0)
            s.rate = double(m_frames.size() - 1) / span;
        else if (s.seconds > 0)
            s.rate = s.frames / s.seconds;
    }
    return s;
}

int CRunStats::ExitStatus() const {
    const RunSummary s = Summary();
    if (s.frames > 0 && s.linkFailed == s.frames)
        return kExitLinkFailed;
    return s.failed == 0 ? kExitOk : kExitNotAcknowledged;
}

namespace {

QString Duration(double micros) {
    if (micros >= 1000)
        return QString::number(micros / 1000.0, 'f', 3) + QStringLiteral(" ms");
    return QString::number(micros, 'f', 0) + QStringLiteral(" us");
}

} // namespace

QString SummaryText(const RunSummary& s) {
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
    return text;
}

QJsonObject SummaryJson(const RunSummary& s, int exitStatus) {
    QJsonObject answer;
    if (s.answer.count > 0)
        answer = QJsonObject{{"min", s.answer.min},
                             {"p50", s.answer.p50},
                             {"p99", s.answer.p99},
                             {"max", s.answer.max}};
    return QJsonObject{
        {"event", "summary"},       {"frames", s.frames},   {"acknowledged", s.acknowledged},
        {"sent", s.sent},           {"failed", s.failed},   {"link_failed", s.linkFailed},
        {"answer_us", answer},      {"seconds", s.seconds}, {"rate", s.rate},
        {"exit_status", exitStatus}};
}

QJsonObject FrameJson(const CliFrame& f, const QString& link) {
    const qint64 ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(f.at.time_since_epoch()).count();
    QJsonObject o{
        {"event", "frame"},
        {"index", f.index},
        {"time", QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs)},
        {"link", link},
        {"address", f.address},
        {"checksum", f.frame.empty() ? QString() : HexBytes({f.frame.back()})},
        {"frame", HexBytes(f.frame)},
        {"outcome", OutcomeName(f.outcome)},
        {"answer_us", double(f.answerTime.count())},
        {"counters", QJsonObject{{"send", f.counters.Send},
                                 {"good", f.counters.Good},
                                 {"bad", f.counters.Bad}}},
    };
    if (f.xorStep)
        o.insert("xor_step", *f.xorStep);
    if (!f.errorText.empty())
        o.insert("error", QString::fromStdString(f.errorText));
    return o;
}

} // namespace kalvor::cli
