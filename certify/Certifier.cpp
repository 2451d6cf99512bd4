// SPDX-License-Identifier: GPL-3.0-or-later

#include "Certifier.h"

#include "Delivery.h"
#include "DialogTemplate.h"
#include "SerialSettings.h"
#include "WaitLoop.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <utility>

namespace kalvor::certify {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFirstAddress = 48;
constexpr int kLastAddress = 127;
constexpr int kXorSteps = 128;
constexpr Byte kDefaultAttribute = '0';
constexpr std::string_view kDefaultMessage = "TEST";
// Line noise before the half frame of the resynchronisation check: no STX in it, but an ETX,
// a CR, an ACK and bytes with the high bit set.
const std::vector<Byte> kNoise{0x00, 0xFF, 0x55, 0xAA, 0x03, 0x0D, 0x41, 0x7F, 0x15, 0x06};
// After an answer, how long more bytes are awaited (a second ACK, a NAK behind the ACK), and
// how many more reads at most.
constexpr Milliseconds kTrailingWait{200};
constexpr int kMaxTrailingReads = 16;
// The half frame that follows the noise: STX, address, attribute and "TE" of the default frame.
constexpr std::size_t kHalfFrameBytes = 5;
// Start bit, 7 data bits and a parity bit or 8 data bits, stop bit.
constexpr int kBitsPerChar = 10;
// The 120-character message: the SO pairs of 0x84 onwards (0x82 and 0x83 stay out: their pairs
// carry an STX or an ETX).
constexpr int kLongMessageFirstByte = 0x84;

// Elapsed time from a steady-clock point, truncated to whole microseconds; the steady clock keeps
// a change of the wall clock from bending the measurement.
Microseconds Since(Clock::time_point start) {
    return std::chrono::duration_cast<Microseconds>(Clock::now() - start);
}

// Formats into a fixed 256-byte buffer with snprintf, so a longer result is cut to 255 characters
// and still ends in a NUL.
std::string Format(const char* format, auto... args) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, format, args...);
    return buffer;
}

// Two uppercase hex digits with a prefix: 132 gives "0x84", 124 gives "0x7C".
std::string ByteName(int b) {
    return Format("0x%02X", b);
}

// The separator goes only between items, so one item comes back as it is and an empty list gives
// an empty string.
std::string Join(const std::vector<std::string>& items, const std::string& separator = ", ") {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            out += separator;
        out += items[i];
    }
    return out;
}

// What came back, in a few words: "ACK in 0.21 ms", "no ACK", "answer 15", "no answer".
std::string AnswerText(const Exchange& e) {
    // A note from a failed link or write wins over any answer, so the failure text reaches the
    // evidence as it stands.
    if (!e.note.empty())
        return e.note;
    // "ACK" is what Send records; "06" is the hex text a raw probe records for a single ACK byte.
    // With an answer time of 210 µs the text reads "ACK in 0.21 ms".
    if (e.acknowledged && (e.answer == "ACK" || e.answer == "06"))
        return e.answerTime ? "ACK in " + DurationText(*e.answerTime) : std::string("ACK");
    // "none" is set by Send on a link or write failure and by the probes before any byte is heard.
    if (e.answer == "none")
        return "no answer";
    // Send records "no ACK" for both a refusal and a frame sent without a classified answer;
    // answerKind is empty in the latter case and gives the plain text.
    if (e.answer == "no ACK") {
        if (e.answerKind.empty())
            return "no ACK";
        return "no ACK: " + e.answerKind +
               (e.answerTime ? " in " + DurationText(*e.answerTime) : std::string());
    }
    // Anything else is a raw probe's hex, such as "answer 15", or its composed text about answers
    // to separate pieces.
    return "answer " + e.answer;
}

// Count(126, 127, "acknowledged") gives "126 of 127 acknowledged".
std::string Count(int got, int of, const char* what) {
    return Format("%d of %d %s", got, of, what);
}

// Pauses of 50 and 200 ms give "50, 200 ms"; an empty list gives "none" without a unit.
std::string PausesText(const std::vector<Milliseconds>& pauses) {
    std::vector<std::string> items;
    for (const Milliseconds p : pauses)
        items.push_back(std::to_string(p.count()));
    return items.empty() ? std::string("none") : Join(items) + " ms";
}

} // namespace

// Nearest-rank percentile of an ascending list. With 10 times, p50 gives rank ceil(5.0) = 5 and
// index 4, and p99 gives ceil(9.9) = 10 and index 9, the slowest. A percent of 0 gives rank 0,
// raised to 1, so index 0. An empty list yields zero.
Microseconds Percentile(const std::vector<Microseconds>& sorted, double percent) {
    if (sorted.empty())
        return Microseconds(0);
    const double rank = std::ceil(percent / 100.0 * double(sorted.size()));
    const std::size_t index =
        std::clamp<std::size_t>(std::size_t(std::max(rank, 1.0)) - 1, 0, sorted.size() - 1);
    return sorted[index];
}

// Collapses runs of consecutive numbers: 48, 49, 50, 52 give "48-50, 52". It is meant for
// ascending input; a drop or a repeat simply starts a new part.
std::string RangesText(const std::vector<int>& numbers) {
    std::vector<std::string> parts;
    // i advances inside the body, to just past the run that j found.
    for (std::size_t i = 0; i < numbers.size();) {
        std::size_t j = i;
        while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1)
            ++j;
        parts.push_back(j == i ? std::to_string(numbers[i])
                               : std::to_string(numbers[i]) + "-" + std::to_string(numbers[j]));
        i = j + 1;
    }
    return Join(parts);
}

// Bytes 0x02 and 0x41 give "02 41"; three characters per byte are reserved for two digits and a
// space.
std::string HexBytes(const std::vector<Byte>& bytes) {
    std::string out;
    out.reserve(bytes.size() * 3);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0)
            out += ' ';
        out += Format("%02X", bytes[i]);
    }
    return out;
}

// 210 µs gives "0.21 ms", 15,300 µs gives "15.3 ms" and 1,500,000 µs gives "1.500 s".
std::string DurationText(Microseconds time) {
    const double ms = double(time.count()) / 1000.0;
    if (ms >= 1000.0)
        return Format("%.3f s", ms / 1000.0);
    if (ms >= 10.0)
        return Format("%.1f ms", ms);
    return Format("%.2f ms", ms);
}

// Counts the checks recorded with the given verdict, skipped ones included when Skipped is asked
// for.
int CertifyRun::Count(Verdict verdict) const {
    return int(std::count_if(checks.begin(), checks.end(),
                             [verdict](const CheckResult& c) { return c.verdict == verdict; }));
}

// A failed trial open outranks everything, since no check ran at all.
int CertifyRun::ExitStatus() const {
    if (linkFailed)
        return kExitLinkFailed;
    // A certification stopped before every check ran has not passed, whatever the checks it
    // ran said (as each sign of a line). A check skipped because the default frame failed
    // follows a failure, and one left out on purpose does not count.
    return Count(Verdict::Fail) > 0 || stopped ? kExitFailed : kExitPassed;
}

// Per-run state behind CCertifier. It keeps references to the options, the link factory and the
// run being filled; every check method returns one CheckResult. Two pieces of state outlive a
// single check: the latched stop flag, and the timing totals that AnswerTime leaves for TopRate.
class CCertifier::Private {
public:
    // The address under test is taken once from the form; the Addresses check alone probes other
    // addresses, through explicit arguments.
    Private(const CertifyOptions& options, ISignLinks& links, CertifyRun& run)
        : m_options(options), m_links(links), m_run(run), m_address(options.form.address) {}

    CheckResult DefaultFrame();
    CheckResult Attributes();
    CheckResult Escaping();
    CheckResult LongMessage();
    CheckResult EscapedStx();
    CheckResult EscapedEtx();
    CheckResult XorTest();
    CheckResult WrongChecksum();
    CheckResult CutFrame();
    CheckResult Addresses();
    CheckResult Resync();
    CheckResult SlowWriters();
    CheckResult AnswerTime();
    CheckResult TopRate();
    CheckResult NoChecksum();

    bool OpenLink();
    // A stop was asked for (a signal, a closed output): no new check begins.
    bool Stopping() const { return m_options.stopRequested && m_options.stopRequested(); }
    // True once a check's loop was left early for a stop: that check has no verdict.
    bool WasCut() const { return m_cut; }

private:
    // In a check's loop, before its next exchange: true when the loop must end for a stop.
    bool Cut() {
        // Latched: once a stop is seen, every later Cut returns true without asking again. Run
        // reads the flag through WasCut after each check.
        m_cut = m_cut || Stopping();
        return m_cut;
    }
    bool Serial() const { return m_options.form.linkMode == LinkMode::Serial; }
    // How long a raw probe waits for its answer.
    Milliseconds AnswerWait() const { return m_options.answerWait.value_or(kDefaultAnswerWait); }
    bool Datagram() const { return m_options.form.linkMode == LinkMode::Udp; }
    // Every link a check opens comes from these values: the user's form with the address and XOR
    // choice overridden, waiting for an ACK forced on, and the run's answer wait carried over.
    FormValues Values(int address, bool useXor = true) const {
        FormValues values = m_options.form;
        values.address = address;
        values.useXor = useXor;
        values.waitAck = true;
        values.answerWait = m_options.answerWait;
        return values;
    }
    // The plain frame at any address; Addresses uses it for addresses other than the sign's own.
    DisplayFrame DefaultFrame(int address) const {
        return BuildDisplayFrame(address, kDefaultAttribute, kDefaultMessage);
    }
    // One frame through the delivery path of the window and the command line.
    Exchange Send(const std::string& label, const DisplayFrame& frame, bool useXor = true);
    // Bytes through the link's raw side, write by write with a pause between writes, then
    // the answer within the answer wait.
    Exchange Probe(const std::string& label, int address,
                   const std::vector<std::vector<Byte>>& writes, Milliseconds pause = {});
    // Listens for the span: every byte the sign says in it (a pause between pieces).
    std::vector<Byte> Listen(IRawLink& raw, Milliseconds span);
    // Bytes through the raw side piece by piece, each piece's answer awaited and recorded
    // before the next piece goes out: one exchange per piece.
    std::vector<Exchange>
    ProbeSteps(int address, const std::vector<std::pair<std::string, std::vector<Byte>>>& steps);
    // The time the bytes take on the serial line at the chosen speed.
    Microseconds WireTime(std::size_t bytes) const {
        // Character time is bits times one million over the baud rate, in integer microseconds. At
        // 9600 Bd one byte takes 10 × 1,000,000 / 9600 = 1041 µs and 13 bytes take 13,541 µs.
        const quint32 speed = SelectedBaudRate(m_options.form.serial.speedIndex);
        return Microseconds(qint64(bytes) * kBitsPerChar * 1'000'000 / qint64(speed));
    }

    // The options and the link factory are held by reference and must outlive this object; m_run
    // is the CertifyRun that Run returns.
    const CertifyOptions& m_options;
    ISignLinks& m_links;
    CertifyRun& m_run;
    int m_address;
    // The frames of the answer-time check, kept for the top rate.
    int m_timingAcknowledged = 0;
    Microseconds m_timingElapsed{0};
    bool m_cut = false;
};

Exchange CCertifier::Private::Send(const std::string& label, const DisplayFrame& frame,
                                   bool useXor) {
    // Each Send gets a fresh link and closes it afterwards, so no connection state carries from
    // one frame to the next.
    Exchange e;
    e.label = label;
    const FormValues values = Values(m_address, useXor);
    std::unique_ptr<ILink> link = m_links.LinkFor(values);
    DeliveryOptions options;
    options.useXor = useXor;
    options.waitAck = true;
    // Tells the delivery path to stop after a failed write.
    options.stopAfterFailedWrite = true;
    const DeliveryResult result = Deliver(*link, frame, options);
    link->Close();
    // Records the wire bytes built with the same XOR choice the delivery used, whatever the sign
    // answered.
    e.sent.push_back(WireBytes(frame, useXor));
    e.answerTime = result.answerTime;
    e.graceWait = result.answer.graceWait;
    // Only these two outcomes carry an answer from the sign to classify.
    if (result.outcome == Outcome::Acknowledged || result.outcome == Outcome::NotAcknowledged)
        e.answerKind = kalvor::AnswerText(result.answer);
    switch (result.outcome) {
    case Outcome::Acknowledged:
        e.answer = "ACK";
        e.acknowledged = true;
        break;
    case Outcome::NotAcknowledged:
    // A frame that went out with no classified answer counts as "no ACK" too, with no note, so it
    // is reported as a refusal rather than a failure.
    case Outcome::Sent:
        e.answer = "no ACK";
        break;
    case Outcome::LinkFailed:
        e.answer = "none";
        // On a failed link nothing went out, so the recorded bytes are dropped and evidence that
        // prints them shows none.
        e.sent.clear();
        e.note = "link failed: " + result.errorText;
        break;
    case Outcome::WriteFailed:
        e.answer = "none";
        e.note = "write failed: " + result.errorText;
        break;
    }
    return e;
}

Exchange CCertifier::Private::Probe(const std::string& label, int address,
                                    const std::vector<std::vector<Byte>>& writes,
                                    Milliseconds pause) {
    // The answer starts as "none", so a failed open, a link without a raw side or silence all read
    // "no answer".
    Exchange e;
    e.label = label;
    e.answer = "none";
    std::unique_ptr<ILink> link = m_links.LinkFor(Values(address));
    if (!link->Open()) {
        e.note = "link failed: " + link->ErrorText();
        link->Close();
        return e;
    }
    IRawLink* raw = link->Raw();
    // Raw probes need a link that can write bytes as given. Without one the exchange carries a
    // note, which makes WrongChecksum, CutFrame and the other raw-based checks fail instead of
    // passing on silence.
    if (!raw) {
        e.note = "this link cannot write raw bytes";
        link->Close();
        return e;
    }
    // Drops bytes left over from earlier exchanges so they are not read as this probe's answer.
    raw->DiscardInput();
    // Set before the loop so the answer time has a start even when no write happens.
    Clock::time_point lastWrite = Clock::now();
    // What the sign says before the frame is whole answers a piece, not the frame.
    std::vector<Byte> early;
    for (std::size_t i = 0; i < writes.size(); ++i) {
        // The pause comes only between writes, never before the first. Listen fills it whole while
        // gathering what the sign says in the meantime.
        if (i > 0 && pause.count() > 0) {
            const std::vector<Byte> heard = Listen(*raw, pause);
            early.insert(early.end(), heard.begin(), heard.end());
        }
        // Stamped before the write, so the answer time runs from the start of the last write.
        lastWrite = Clock::now();
        if (!raw->WriteRaw(writes[i])) {
            const std::string why = link->ErrorText();
            e.note = why.empty() ? std::string("write failed") : "write failed: " + why;
            // After a failed write no answer is awaited, because the note is set.
            break;
        }
        e.sent.push_back(writes[i]);
    }
    if (e.note.empty()) {
        // A single read within the answer wait: unlike ProbeSteps, no trailing bytes are gathered
        // here.
        const std::vector<Byte> answer = raw->AwaitAnswer(AnswerWait());
        if (!answer.empty()) {
            e.answerTime = Since(lastWrite);
            e.answer = HexBytes(answer);
            // An answer counts as an ACK when its first byte is ACK, whatever follows it.
            e.acknowledged = answer.front() == ACK;
        }
    }
    // An answer to a piece may arrive after the last one: neither is the frame's own ACK.
    if (!early.empty()) {
        // Early bytes 15 and a final "06" give "to the pieces 15, then 06", and it is not counted
        // as an ACK. If nothing followed, the text ends in "then none".
        e.answer = "to the pieces " + HexBytes(early) + ", then " + e.answer;
        e.acknowledged = false;
    }
    link->Close();
    return e;
}

std::vector<Byte> CCertifier::Private::Listen(IRawLink& raw, Milliseconds span) {
    // Each read gets only the time that is left, and at most kMaxTrailingReads reads happen, so a
    // chattering sign cannot stretch the span.
    std::vector<Byte> heard;
    const Clock::time_point until = Clock::now() + span;
    for (int reads = 0; reads < kMaxTrailingReads; ++reads) {
        // The cast truncates, so less than a millisecond left counts as none.
        const auto left = std::chrono::duration_cast<Milliseconds>(until - Clock::now());
        if (left.count() <= 0)
            break;
        const std::vector<Byte> bytes = raw.AwaitAnswer(left);
        if (bytes.empty())
            break; // silence to the end, or a link that reads no more
        heard.insert(heard.end(), bytes.begin(), bytes.end());
    }
    // The pause is kept whole, whatever was heard in it.
    if (const auto left = std::chrono::duration_cast<Milliseconds>(until - Clock::now());
        left.count() > 0)
        PauseKeepingPainted(left);
    return heard;
}

std::vector<Exchange> CCertifier::Private::ProbeSteps(
    int address, const std::vector<std::pair<std::string, std::vector<Byte>>>& steps) {
    // Unlike Probe, all steps share one link, so the sign sees one continuous stream of bytes.
    std::vector<Exchange> done;
    std::unique_ptr<ILink> link = m_links.LinkFor(Values(address));
    Exchange failed;
    failed.answer = "none";
    if (!link->Open()) {
        // When the open fails, the single failed exchange borrows the first step's label, or an
        // empty label if there are no steps; callers get one exchange instead of one per step.
        failed.label = steps.empty() ? std::string() : steps.front().first;
        failed.note = "link failed: " + link->ErrorText();
        link->Close();
        return {failed};
    }
    IRawLink* raw = link->Raw();
    if (!raw) {
        failed.note = "this link cannot write raw bytes";
        link->Close();
        return {failed};
    }
    raw->DiscardInput();
    // A failed write records its exchange and ends the loop, so fewer exchanges than steps come
    // back; Resync relies on the count to tell.
    for (std::size_t i = 0; i < steps.size(); ++i) {
        Exchange e;
        e.label = steps[i].first;
        e.answer = "none";
        // Stamped before the write, like Probe, so the answer time includes the write itself.
        const Clock::time_point written = Clock::now();
        if (!raw->WriteRaw(steps[i].second)) {
            const std::string why = link->ErrorText();
            e.note = why.empty() ? std::string("write failed") : "write failed: " + why;
            done.push_back(std::move(e));
            break;
        }
        e.sent.push_back(steps[i].second);
        // Everything the sign says within the answer wait: one read, then what follows it
        // closely (a second ACK, a NAK after the ACK).
        std::vector<Byte> answer = raw->AwaitAnswer(AnswerWait());
        if (!answer.empty()) {
            e.answerTime = Since(written);
            // After the first bytes, keeps reading in 200 ms windows, up to 16 more reads, until a
            // window stays silent; a whole reply such as ACK then NAK ends up in one answer.
            for (int more = 0; more < kMaxTrailingReads; ++more) {
                const std::vector<Byte> next = raw->AwaitAnswer(kTrailingWait);
                if (next.empty())
                    break;
                answer.insert(answer.end(), next.begin(), next.end());
            }
            e.answer = HexBytes(answer);
            // Only the first byte decides acknowledged here; Resync compares the whole hex text to
            // demand exactly one ACK.
            e.acknowledged = answer.front() == ACK;
        }
        done.push_back(std::move(e));
    }
    link->Close();
    return done;
}

bool CCertifier::Private::OpenLink() {
    // A trial open through the same factory the checks use; its error text is kept in the run for
    // the report, and the link is closed again at once.
    std::unique_ptr<ILink> link = m_links.LinkFor(Values(m_address));
    const bool opened = link->Open();
    if (!opened)
        m_run.linkError = link->ErrorText();
    link->Close();
    return opened;
}

CheckResult CCertifier::Private::DefaultFrame() {
    // The gate for everything after it: on Fail, Run skips every later check.
    CheckResult c;
    Exchange e =
        Send(Format("address %d, attribute 0, \"TEST\"", m_address), DefaultFrame(m_address));
    c.verdict = e.acknowledged ? Verdict::Pass : Verdict::Fail;
    // The sent hex leads the evidence only when something went out.
    c.evidence = (e.sent.empty() ? std::string() : HexBytes(e.sent.front()) + ": ") + AnswerText(e);
    c.exchanges.push_back(std::move(e));
    return c;
}

CheckResult CCertifier::Private::Attributes() {
    CheckResult c;
    // Attribute bytes already sent are remembered, so a list entry that repeats a letter is sent
    // only once.
    std::set<Byte> seen;
    std::vector<std::string> refused;
    for (const std::string_view item : res::kAttributeItems) {
        if (Cut())
            break;
        // Only the first character of each list item is the attribute byte.
        const Byte attribute = Byte(item.front());
        if (!seen.insert(attribute).second)
            continue; // the list offers N twice
        Exchange e = Send(std::string("attribute ") + char(attribute),
                          BuildDisplayFrame(m_address, attribute, kDefaultMessage));
        if (!e.acknowledged)
            refused.push_back(std::string(1, char(attribute)));
        c.exchanges.push_back(std::move(e));
    }
    // The total counts the frames actually sent, so a stop mid-list lowers it; Run then replaces
    // the verdict.
    const int total = int(c.exchanges.size());
    const int acknowledged = total - int(refused.size());
    c.verdict = refused.empty() ? Verdict::Pass : Verdict::Fail;
    c.evidence = Count(acknowledged, total, "acknowledged");
    c.evidence += refused.empty() ? ": 0-9, A-Z, a-z" : "; not acknowledged: " + Join(refused);
    return c;
}

CheckResult CCertifier::Private::Escaping() {
    CheckResult c;
    // 0x80, '|' and 0x81, then 0x84 to 0xFF: 3 + 124 = 127 frames. 0x82 and 0x83 are left to their
    // own two checks.
    std::vector<int> bytes{0x80, '|', 0x81};
    for (int b = 0x84; b <= 0xFF; ++b)
        bytes.push_back(b);
    std::vector<std::string> refused;
    for (const int b : bytes) {
        if (Cut())
            break;
        // Each byte sits between parentheses, so the sign's answer is to a byte with neighbours on
        // both sides.
        const std::string message{'(', char(b), ')'};
        std::string label = ByteName(b);
        // Labels: 0x80 reads "0x80 as '$'", '|' reads "'|' as ETB", and 0xA5 reads "0xA5 as SO
        // 25", the byte minus 0x80.
        if (b == 0x80)
            label += " as '$'";
        else if (b == '|')
            label = "'|' as ETB";
        else
            label += Format(" as SO %02X", b - 0x80);
        Exchange e = Send(label, BuildDisplayFrame(m_address, kDefaultAttribute, message));
        if (!e.acknowledged)
            refused.push_back(b == '|' ? std::string("'|'") : ByteName(b));
        c.exchanges.push_back(std::move(e));
    }
    const int total = int(c.exchanges.size());
    c.verdict = refused.empty() ? Verdict::Pass : Verdict::Fail;
    c.evidence = Count(total - int(refused.size()), total, "acknowledged");
    c.evidence += refused.empty() ? ": 0x80 as '$', '|' as ETB, 0x81 and 0x84 to 0xFF as SO pairs"
                                  : "; not acknowledged: " + Join(refused);
    return c;
}

CheckResult CCertifier::Private::LongMessage() {
    CheckResult c;
    std::string message;
    // kMessageMaxChars bytes counting up from 0x84; with 120 characters they run from 0x84 to
    // 0xFB.
    for (int i = 0; i < kMessageMaxChars; ++i)
        message.push_back(char(kLongMessageFirstByte + i));
    const DisplayFrame frame = BuildDisplayFrame(m_address, kDefaultAttribute, message);
    Exchange e = Send(Format("%d characters", kMessageMaxChars), frame);
    c.verdict = e.acknowledged ? Verdict::Pass : Verdict::Fail;
    // The frame size in the evidence is that of the built frame, before any checksum is added for
    // the wire.
    c.evidence = Format("%zu-byte frame (%d characters, 0x%02X to 0x%02X, each as an SO pair): ",
                        frame.size(), kMessageMaxChars, kLongMessageFirstByte,
                        kLongMessageFirstByte + kMessageMaxChars - 1) +
                 AnswerText(e);
    c.exchanges.push_back(std::move(e));
    return c;
}

CheckResult CCertifier::Private::EscapedStx() {
    CheckResult c;
    Exchange e = Send("0x82 as SO 02", BuildDisplayFrame(m_address, kDefaultAttribute,
                                                         std::string{'(', '\x82', ')'}));
    // Info only: whether the sign takes an escaped STX is recorded, not judged.
    c.verdict = Verdict::Info;
    c.evidence = std::string("SO STX inside the body: ") +
                 (e.acknowledged ? "acknowledged (" + AnswerText(e) + ")" : AnswerText(e));
    c.exchanges.push_back(std::move(e));
    return c;
}

CheckResult CCertifier::Private::EscapedEtx() {
    CheckResult c;
    Exchange e = Send("0x83 as SO 03", BuildDisplayFrame(m_address, kDefaultAttribute,
                                                         std::string{'(', '\x83', ')'}));
    c.verdict = Verdict::Info;
    // The evidence shows the bytes that actually went on the line, since this frame's body holds
    // the escaped ETX.
    c.evidence = "SO ETX ends the frame early, the line carries " +
                 (e.sent.empty() ? std::string("nothing") : HexBytes(e.sent.front())) + ": " +
                 (e.acknowledged ? "acknowledged (" + AnswerText(e) + ")" : AnswerText(e));
    c.exchanges.push_back(std::move(e));
    return c;
}

CheckResult CCertifier::Private::XorTest() {
    CheckResult c;
    std::vector<std::string> refused;
    // One frame per step, 128 in all; each step's frame ends in its checksum byte, which is read
    // back for the label and the grid.
    for (int step = 0; step < kXorSteps; ++step) {
        if (Cut())
            break;
        const DisplayFrame frame = BuildXorTestFrame(m_address, step);
        const Byte checksum = frame.back();
        Exchange e = Send(Format("step %d, checksum %02x", step, checksum), frame);
        // The mask keeps the grid index between 0 and 127, and a later step with the same masked
        // checksum overwrites the earlier entry.
        m_run.xorGrid[checksum & 0x7F] = e.acknowledged;
        if (!e.acknowledged)
            refused.push_back(Format("%02x", checksum));
        c.exchanges.push_back(std::move(e));
    }
    c.verdict = refused.empty() ? Verdict::Pass : Verdict::Fail;
    c.evidence = Count(kXorSteps - int(refused.size()), kXorSteps, "acknowledged");
    c.evidence += refused.empty() ? ", every checksum from 00 to 7f"
                                  : "; not acknowledged (checksums): " + Join(refused, " ");
    return c;
}

CheckResult CCertifier::Private::WrongChecksum() {
    CheckResult c;
    // Flipping the lowest bit of the last wire byte changes the checksum by one value: 5A becomes
    // 5B. Probe then writes the bytes exactly as given.
    std::vector<Byte> bytes = WireBytes(DefaultFrame(m_address), true);
    const Byte good = bytes.back();
    bytes.back() = Byte(good ^ 0x01);
    Exchange e =
        Probe(Format("checksum %02X instead of %02X", bytes.back(), good), m_address, {bytes});
    // Pass needs a working link and no ACK: silence and any other answer both pass, while a note,
    // such as a link failure, fails.
    c.verdict = e.note.empty() && !e.acknowledged ? Verdict::Pass : Verdict::Fail;
    c.evidence = HexBytes(bytes) +
                 Format(" (checksum %02X instead of %02X): ", bytes.back(), good) +
                 (e.acknowledged ? "acknowledged" : AnswerText(e));
    c.exchanges.push_back(std::move(e));
    return c;
}

CheckResult CCertifier::Private::CutFrame() {
    CheckResult c;
    const DisplayFrame frame = DefaultFrame(m_address);
    const std::size_t etx = *FindFirstEtx(frame);
    // The cut keeps every byte before the first ETX, so the ETX and everything after it are not
    // sent.
    const std::vector<Byte> cut(frame.begin(), frame.begin() + std::ptrdiff_t(etx));
    Exchange e = Probe("the frame without ETX and checksum", m_address, {cut});
    c.verdict = e.note.empty() && !e.acknowledged ? Verdict::Pass : Verdict::Fail;
    c.evidence = HexBytes(cut) + ": " + (e.acknowledged ? "acknowledged" : AnswerText(e));
    c.exchanges.push_back(std::move(e));
    // The sign may still hold the cut frame: a whole frame after it shows whether it found
    // its feet again (for the record; the next checks start from there).
    Exchange next = Send("the next frame", frame);
    c.evidence += "; the next frame: " + AnswerText(next);
    c.exchanges.push_back(std::move(next));
    return c;
}

CheckResult CCertifier::Private::Addresses() {
    CheckResult c;
    std::vector<int> answered;
    std::vector<int> otherAnswers; // answered, but not with ACK
    // 80 raw probes, one per address from 48 to 127; each answer falls into ACK, some other reply,
    // or silence and failure, which neither list records.
    for (int address = kFirstAddress; address <= kLastAddress; ++address) {
        if (Cut())
            break;
        const DisplayFrame frame = DefaultFrame(address);
        Exchange e = Probe(Format("address %d", address), address, {WireBytes(frame, true)});
        if (e.acknowledged)
            answered.push_back(address);
        else if (e.note.empty() && e.answer != "none")
            otherAnswers.push_back(address);
        c.exchanges.push_back(std::move(e));
    }
    const int total = kLastAddress - kFirstAddress + 1;
    std::string extra;
    if (!otherAnswers.empty())
        extra = "; answered without ACK: " + RangesText(otherAnswers);
    // Without the own-address option, the check only reports which addresses acknowledged.
    if (!m_options.onlyOwnAddress) {
        c.verdict = Verdict::Info;
        c.evidence =
            answered.empty()
                ? Format("none of %d to %d acknowledged", kFirstAddress, kLastAddress)
                : Count(int(answered.size()), total, "acknowledged") + ": " + RangesText(answered);
        c.evidence += extra;
        return c;
    }
    std::vector<int> others;
    for (const int a : answered)
        if (a != m_address)
            others.push_back(a);
    const bool ownAnswered =
        std::find(answered.begin(), answered.end(), m_address) != answered.end();
    // With the option, own address 50 and acknowledgements from 50 and 51 give Fail and "1 other
    // addresses acknowledged: 51".
    c.verdict = ownAnswered && others.empty() ? Verdict::Pass : Verdict::Fail;
    if (ownAnswered && others.empty())
        c.evidence =
            Format("only %d acknowledged, %d to %d silent", m_address, kFirstAddress, kLastAddress);
    else if (!ownAnswered)
        c.evidence = Format("%d (own address) not acknowledged", m_address);
    if (!others.empty())
        c.evidence += (c.evidence.empty() ? std::string() : "; ") +
                      Format("%d other addresses acknowledged: ", int(others.size())) +
                      RangesText(others);
    c.evidence += extra;
    return c;
}

CheckResult CCertifier::Private::Resync() {
    CheckResult c;
    const std::vector<Byte> frame = WireBytes(DefaultFrame(m_address), true);
    // The first five wire bytes of the default frame: STX, address, attribute and "TE".
    const std::vector<Byte> half(frame.begin(), frame.begin() + kHalfFrameBytes);
    // Each piece apart, and what the sign says to each before the next: an ACK of the noise
    // must never pass for the ACK of the frame.
    std::vector<Exchange> steps =
        ProbeSteps(m_address, {{"noise", kNoise}, {"half a frame", half}, {"the frame", frame}});
    // All three exchanges must exist without a note; a failed link yields one exchange, so the
    // check fails instead of passing on silence.
    const bool complete = steps.size() == 3 && steps[0].note.empty() && steps[1].note.empty() &&
                          steps[2].note.empty();
    // The half frame's answer is for the record: a cut frame has a check of its own.
    const bool quiet = complete && steps[0].answer == "none";
    // Exactly one byte, an ACK, after the frame.
    const bool oneAck = complete && steps[2].answer == HexBytes({ACK});
    c.verdict = quiet && oneAck ? Verdict::Pass : Verdict::Fail;
    std::vector<std::string> said;
    for (const Exchange& e : steps)
        said.push_back(e.label + ": " + AnswerText(e));
    c.evidence = "noise " + HexBytes(kNoise) + ", half a frame " + HexBytes(half) +
                 ", then the frame; " + Join(said, "; ");
    // Only one reason is added: the noisy answer is named before the ACK count.
    if (complete && !quiet)
        c.evidence += " (the noise must go unanswered)";
    else if (complete && !oneAck)
        c.evidence += " (exactly one ACK must follow the frame)";
    for (Exchange& e : steps)
        c.exchanges.push_back(std::move(e));
    return c;
}

CheckResult CCertifier::Private::SlowWriters() {
    CheckResult c;
    if (Datagram()) {
        c.verdict = Verdict::Info;
        c.evidence = "not applicable: over UDP a frame travels whole, in one datagram";
        return c;
    }
    // Three pieces: the first three bytes, the body, and the last three bytes; pieces are written
    // through Probe with the pause between them.
    const std::vector<Byte> frame = WireBytes(DefaultFrame(m_address), true);
    // STX, address and attribute; the text; CR, ETX and checksum.
    const std::vector<std::vector<Byte>> pieces{
        {frame.begin(), frame.begin() + 3},
        {frame.begin() + 3, frame.end() - 3},
        {frame.end() - 3, frame.end()},
    };
    std::vector<Milliseconds> tolerated;
    std::vector<Milliseconds> refused;
    bool required = false;
    bool requiredRefused = false;
    // Every pause no longer than slowTolerance is required to be tolerated; longer ones are only
    // recorded.
    for (const Milliseconds pause : m_options.slowPauses) {
        if (Cut())
            break;
        Exchange e = Probe(Format("pause %lld ms", static_cast<long long>(pause.count())),
                           m_address, pieces, pause);
        (e.acknowledged ? tolerated : refused).push_back(pause);
        if (pause <= m_options.slowTolerance) {
            required = true;
            requiredRefused = requiredRefused || !e.acknowledged;
        }
        c.exchanges.push_back(std::move(e));
    }
    // With pauses of 10, 100 and 500 ms and a tolerance of 100 ms, refusing only 500 still passes.
    // No required pause, for example when every pause exceeds the tolerance, gives Info.
    c.verdict = requiredRefused ? Verdict::Fail : required ? Verdict::Pass : Verdict::Info;
    c.evidence = "3 pieces; tolerated: " + PausesText(tolerated);
    if (!refused.empty())
        c.evidence += "; not tolerated: " + PausesText(refused);
    c.evidence += tolerated.empty()
                      ? "; longest tolerated: none"
                      : Format("; longest tolerated: %lld ms",
                               static_cast<long long>(
                                   std::max_element(tolerated.begin(), tolerated.end())->count()));
    if (requiredRefused)
        c.evidence += Format(" (pauses up to %lld ms must be)",
                             static_cast<long long>(m_options.slowTolerance.count()));
    return c;
}

CheckResult CCertifier::Private::AnswerTime() {
    CheckResult c;
    const DisplayFrame frame = DefaultFrame(m_address);
    const std::size_t wireBytes = WireBytes(frame, true).size();
    // The answer time runs from the frame's last byte on the line: over serial it holds the
    // answer's own time on the line.
    const Microseconds lineTime = Serial() ? WireTime(1) : Microseconds(0);
    std::vector<Microseconds> times;
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < kTimingFrames; ++i) {
        if (Cut())
            break;
        Exchange e = Send(Format("frame %d", i + 1), frame);
        // Only acknowledged frames with a measured time count; an ACK without a time counts as
        // missing.
        if (e.acknowledged && e.answerTime)
            times.push_back(*e.answerTime);
        c.exchanges.push_back(std::move(e));
    }
    // Covers every Send in the loop, link opening and closing included; TopRate divides by it.
    m_timingElapsed = Since(start);
    m_timingAcknowledged = int(times.size());
    // Copied before the sort below, so the run keeps the times in sending order.
    m_run.answerTimes = times;
    if (Serial())
        m_run.wireTime = WireTime(wireBytes);

    std::sort(times.begin(), times.end());
    const bool allAcknowledged = int(times.size()) == kTimingFrames;
    const Microseconds slowest = times.empty() ? Microseconds(0) : times.back();
    // At 9600 Bd a slowest answer of 3,000 µs minus 1041 µs gives 1959 µs, compared with the
    // limit; the result never goes below zero.
    const Microseconds reaction = std::max(Microseconds(0), slowest - lineTime);
    const bool inTime = reaction <= m_options.answerLimit;
    // With no times at all the reaction is zero and in time, but missing acknowledgements still
    // fail the check.
    c.verdict = allAcknowledged && inTime ? Verdict::Pass : Verdict::Fail;
    c.evidence = Count(int(times.size()), kTimingFrames, "acknowledged");
    if (!times.empty())
        c.evidence += "; answer min " + DurationText(times.front()) + ", p50 " +
                      DurationText(Percentile(times, 50)) + ", p99 " +
                      DurationText(Percentile(times, 99)) + ", max " + DurationText(slowest);
    if (Serial()) {
        const quint32 speed = SelectedBaudRate(m_options.form.serial.speedIndex);
        c.evidence += "; on the line at " + std::to_string(speed) + " Bd: the frame " +
                      DurationText(WireTime(wireBytes)) + ", its answer " +
                      DurationText(WireTime(1));
        // A sign cannot answer before the frame has reached it: sooner means the device keeps
        // no line speed (a pseudo-terminal, a USB device that is no UART).
        if (!times.empty() && times.front() < WireTime(1))
            c.evidence += " (answers came sooner: the device keeps no line speed)";
    }
    c.evidence += Format("; limit %lld ms", static_cast<long long>(m_options.answerLimit.count()));
    if (Serial())
        c.evidence += " after the line time";
    if (!inTime)
        c.evidence += " exceeded";
    return c;
}

CheckResult CCertifier::Private::TopRate() {
    CheckResult c;
    c.verdict = Verdict::Info;
    // With 100 acknowledged frames in 2.5 s the rate is 40.0 frames/s. It needs AnswerTime to have
    // run first on the same Private; otherwise the elapsed time is zero and the rate is zero.
    const double seconds = double(m_timingElapsed.count()) / 1e6;
    const double rate = seconds > 0 ? double(m_timingAcknowledged) / seconds : 0.0;
    c.evidence = Format("%.1f acknowledged frames/s (%d frames back to back, no delay, in %s)",
                        rate, kTimingFrames, DurationText(m_timingElapsed).c_str());
    return c;
}

CheckResult CCertifier::Private::NoChecksum() {
    CheckResult c;
    const DisplayFrame frame = DefaultFrame(m_address);
    // Sent with XOR off, so the wire bytes lack the last frame byte that the evidence names; the
    // outcome is Info only.
    Exchange e = Send("without the checksum byte", frame, false);
    c.verdict = Verdict::Info;
    c.evidence = (e.sent.empty() ? std::string() : HexBytes(e.sent.front())) +
                 Format(" (without %02X, \"Use XOR\" unchecked): ", frame.back()) +
                 (e.acknowledged ? "acknowledged (" + AnswerText(e) + ")" : AnswerText(e));
    c.exchanges.push_back(std::move(e));
    return c;
}

CCertifier::CCertifier(const CertifyOptions& options, ISignLinks& links)
    : m_options(options), m_links(links) {}

namespace {

using Check = CheckResult (CCertifier::Private::*)();
struct CheckEntry {
    // The id is what --check and --skip match and what Run compares to find the default frame; the
    // name is shown in the report.
    const char* id;
    const char* name;
    Check check;
};

// The order matters: the default frame comes first so its failure can skip the rest, the answer
// time comes before the top rate, and the cut frame runs before the checks that follow it. Only
// the addresses name depends on the option.
std::vector<CheckEntry> CheckEntries(bool onlyOwnAddress) {
    using P = CCertifier::Private;
    return {
        {"default-frame", "default frame", &P::DefaultFrame},
        {"attributes", "attributes", &P::Attributes},
        {"escaping", "escaping", &P::Escaping},
        {"long-message", "120-character message", &P::LongMessage},
        {"escape-0x82", "0x82 in the text (SO STX)", &P::EscapedStx},
        {"escape-0x83", "0x83 in the text (SO ETX)", &P::EscapedEtx},
        {"xor-test", "XOR test", &P::XorTest},
        {"wrong-checksum", "wrong checksum refused", &P::WrongChecksum},
        {"cut-frame", "frame cut before its ETX refused", &P::CutFrame},
        {"addresses", onlyOwnAddress ? "own address only" : "addresses", &P::Addresses},
        {"resync", "resynchronisation", &P::Resync},
        {"slow-writers", "slow writers", &P::SlowWriters},
        {"answer-time", "answer time", &P::AnswerTime},
        {"top-rate", "top rate", &P::TopRate},
        {"no-checksum", "frame without its checksum", &P::NoChecksum},
    };
}

bool Chosen(const CertifyOptions& options, const std::string& id) {
    const auto named = [&id](const std::vector<std::string>& list) {
        return std::find(list.begin(), list.end(), id) != list.end();
    };
    // An empty --check list allows all checks, and --skip wins over --check: a check named in both
    // does not run.
    return (options.onlyChecks.empty() || named(options.onlyChecks)) && !named(options.skipChecks);
}

} // namespace

std::vector<std::string> CheckIds() {
    std::vector<std::string> ids;
    // The ids do not depend on the own-address option, since only the addresses name changes with
    // it.
    for (const CheckEntry& entry : CheckEntries(false))
        ids.emplace_back(entry.id);
    return ids;
}

CertifyRun CCertifier::Run(const std::function<void(const CheckResult&)>& onCheck) {
    // Every check gets one entry in the run, in table order, run or skipped, unless the trial open
    // fails, which returns a run with no checks.
    CertifyRun run;
    run.linkName = m_options.linkName;
    run.labels = m_options.labels;
    run.address = m_options.form.address;
    run.onlyOwnAddress = m_options.onlyOwnAddress;
    run.startedAt = QDateTime::currentDateTime().toString(Qt::ISODate).toStdString();
    const Clock::time_point start = Clock::now();
    Private p(m_options, m_links, run);

    if (!p.OpenLink()) {
        run.linkFailed = true;
        run.elapsed = Since(start);
        return run;
    }

    const std::vector<CheckEntry> entries = CheckEntries(m_options.onlyOwnAddress);
    bool skipRest = false;
    for (const CheckEntry& entry : entries) {
        const Clock::time_point checkStart = Clock::now();
        CheckResult result;
        // Stopped only when a check that was to run is left: a stop after the last of them
        // ends a whole certification.
        const bool toRun = Chosen(m_options, entry.id) && !skipRest;
        // A stop is noticed only before a check that would really run, so a stop after the last
        // chosen check leaves the run complete.
        if (!run.stopped && toRun && p.Stopping())
            run.stopped = true;
        if (run.stopped && toRun) {
            result.verdict = Verdict::Skipped;
            result.evidence = "not run: the certification was stopped";
        } else if (!Chosen(m_options, entry.id)) {
            result.verdict = Verdict::Skipped;
            result.evidence = "not run: left out by --check or --skip";
        } else if (skipRest) {
            result.verdict = Verdict::Skipped;
            result.evidence = "not run: the sign did not acknowledge the default frame";
        } else {
            // Calls the check through its member pointer on this run's Private.
            result = (p.*entry.check)();
            // A check whose loop broke for a stop keeps its exchanges but loses its verdict, and
            // the stop marks the whole run.
            if (p.WasCut()) {
                // Stopped half-way: what it saw is kept, but it has no verdict.
                run.stopped = true;
                result.verdict = Verdict::Skipped;
                result.evidence = "not finished: the certification was stopped during this "
                                  "check";
            }
        }
        result.id = entry.id;
        result.name = entry.name;
        result.elapsed = Since(checkStart);
        // A sign that refuses the plainest frame would only run into a time-out per frame
        // in every other check.
        if (result.id == "default-frame" && result.verdict == Verdict::Fail)
            skipRest = true;
        run.checks.push_back(std::move(result));
        // The callback sees each result as soon as it is stored, skipped ones included, in table
        // order.
        if (onCheck)
            onCheck(run.checks.back());
    }
    run.elapsed = Since(start);
    return run;
}

} // namespace kalvor::certify
