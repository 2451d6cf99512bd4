// SPDX-License-Identifier: GPL-3.0-or-later

#include "RunResults.h"

#include "CsvWriter.h"
#include "RunRecord.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QIODevice>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace kalvor {

namespace {

constexpr int kExactBuckets = 1024; // below 1024 us every microsecond has its bucket
// Above the exact range each doubling of time is split into 512 buckets, so a bucket is 2 us wide
// from 1024 to 2047, 4 us wide from 2048 to 4095, and so on: an error of at most one part in 512
// of the value.
constexpr int kBucketsPerOctave = 512;

// Link and write failures share one cell, and any outcome value outside the enum lands there too.
XorCell CellOf(Outcome outcome) {
    switch (outcome) {
    case Outcome::Acknowledged:
        return XorCell::Acknowledged;
    case Outcome::NotAcknowledged:
        return XorCell::NotAcknowledged;
    case Outcome::Sent:
        return XorCell::SentNoWait;
    case Outcome::LinkFailed:
    case Outcome::WriteFailed:
        break;
    }
    return XorCell::LinkFailed;
}

// "2026-01-31T14:05:00.123+01:00": local time with its offset from UTC.
QString LocalTime(std::int64_t usSinceEpoch) {
    // The microseconds are cut to whole milliseconds; fixing the zone's current offset makes the
    // ISO text carry it as "+01:00" rather than leave it out.
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(usSinceEpoch / 1000);
    return local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

std::int64_t MicrosOf(SystemTime at) {
    return std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch()).count();
}

Answer AnswerOfRow(const FrameRow& row) {
    Answer answer;
    answer.kind = static_cast<AnswerKind>(row.answerKind);
    answer.size = row.answerSize;
    // A row read back from a file is checked before it gets here; the bound holds all the same.
    const std::size_t kept = std::min<std::size_t>(row.answerBytesKept, row.answerBytes.size());
    answer.bytes.assign(row.answerBytes.begin(), row.answerBytes.begin() + std::ptrdiff_t(kept));
    return answer;
}

// Twenty-five columns: the first seventeen match the prefix WriteCsv builds (link to verdict), the
// last eight match what CsvRow adds per frame; all three must change together.
QByteArray CsvHeaderRow() {
    return CsvHeader(
        {"link",           "target",  "com_device",   "address",        "attribute",
         "message",        "use_xor", "wait_ack",     "parity",         "delay_ms",
         "kalvor_version", "host",    "labels",       "run_start",      "run_end",
         "run_kind",       "verdict", "time",         "step",           "checksum",
         "outcome",        "answer",  "answer_bytes", "answer_time_us", "grace_wait_us"});
}

// A frame's row: the run's fields (identity, start, end, verdict), then the frame's own.
QByteArray CsvRow(const FrameRow& row, std::size_t step, const CCsvRow& runFields) {
    const auto outcome = static_cast<Outcome>(row.outcome);
    const Answer answer = AnswerOfRow(row);
    // "0x%02X" needs at most five bytes with its terminator ("0xFF"), so eight always fit.
    char checksum[8];
    std::snprintf(checksum, sizeof checksum, "0x%02X", unsigned(row.checksum));
    // Each frame starts from a copy of the run's seventeen fields and appends its own eight.
    CCsvRow line = runFields;
    line.Value(LocalTime(row.sentAtUs))
        .Number((long long)step)
        .Value(checksum)
        .Value(CRunResults::OutcomeName(outcome))
        .Value(AnswerKindName(answer.kind))
        .Value(QByteArray(reinterpret_cast<const char*>(answer.bytes.data()),
                          qsizetype(answer.bytes.size()))
                   .toHex(' ')
                   .toUpper()
                   .toStdString());
    // The sentinel means the frame had no answer time, and the column is left empty rather than
    // showing 4294967295.
    if (row.answerUs != FrameRow::kNoAnswerTime)
        line.Number(row.answerUs);
    else
        line.Empty();
    line.Number(row.graceUs);
    return line.Line();
}

} // namespace

// ---- Answer times ----

int CAnswerTimes::Bucket(std::uint64_t us) {
    if (us < std::uint64_t(kExactBuckets))
        return int(us);
    // For us >= 1024, shift is how far the value must move right to keep its top ten bits. Worked:
    // 5000 has bit width 13, so shift 3; 5000 >> 3 = 625; bucket 1024 + 2*512 + (625 - 512) =
    // 2161.
    const int shift = int(std::bit_width(us)) - 10;
    return kExactBuckets + (shift - 1) * kBucketsPerOctave +
           int((us >> shift) - std::uint64_t(kBucketsPerOctave));
}

// The inverse of Bucket: the smallest time in the bucket. Worked: 2161 - 1024 = 1137, shift
// 1137/512 + 1 = 3, sub 113, (512 + 113) << 3 = 5000; BucketHigh(2161) is BucketLow(2162) - 1 =
// 5007.
std::uint64_t CAnswerTimes::BucketLow(int bucket) {
    if (bucket < kExactBuckets)
        return std::uint64_t(bucket);
    const int shift = (bucket - kExactBuckets) / kBucketsPerOctave + 1;
    const int sub = (bucket - kExactBuckets) % kBucketsPerOctave;
    return std::uint64_t(kBucketsPerOctave + sub) << shift;
}

void CAnswerTimes::Add(std::chrono::microseconds time) {
    // Negative times count as zero. The vector grows only as far as the largest bucket seen; even
    // the largest 64-bit value lands below bucket 29000.
    const std::int64_t us = std::max<std::int64_t>(0, time.count());
    const int bucket = Bucket(std::uint64_t(us));
    if (std::size_t(bucket) >= m_buckets.size())
        m_buckets.resize(std::size_t(bucket) + 1, 0);
    ++m_buckets[std::size_t(bucket)];
    // The first value sets both bounds, so a default of 0 never wins the min.
    m_min = m_count == 0 ? us : std::min(m_min, us);
    m_max = m_count == 0 ? us : std::max(m_max, us);
    ++m_count;
}

std::int64_t CAnswerTimes::PercentileUs(double fraction) const {
    if (m_count == 0)
        return 0;
    // The rank wanted, at least 1: with 10 answers, 0.5 asks for the 5th and 0 for the 1st. The
    // fraction is clamped to 1, so the rank never exceeds m_count and the walk below finds it.
    const auto target = std::max<std::uint64_t>(
        1, std::uint64_t(std::ceil(std::clamp(fraction, 0.0, 1.0) * double(m_count))));
    std::uint64_t seen = 0;
    for (std::size_t b = 0; b < m_buckets.size(); ++b) {
        seen += m_buckets[b];
        if (seen >= target)
            return std::clamp<std::int64_t>(std::int64_t(BucketHigh(int(b))), m_min, m_max);
    }
    return m_max;
}

std::vector<std::uint64_t> CAnswerTimes::LogBins(int bins) const {
    // At least one bin, so a caller asking for 0 still gets a vector to index.
    std::vector<std::uint64_t> out(std::size_t(std::max(1, bins)), 0);
    if (m_count == 0)
        return out;
    const double lo = std::log(double(std::max<std::int64_t>(1, m_min)));
    // The +1 puts MaxUs itself just below the top edge, so it maps to the last bin instead of one
    // past it; the span floor keeps the division finite.
    const double hi = std::log(double(std::max<std::int64_t>(1, m_max)) + 1.0);
    const double span = std::max(hi - lo, 1e-9);
    for (std::size_t b = 0; b < m_buckets.size(); ++b) {
        if (m_buckets[b] == 0)
            continue;
        const double value = double(std::max<std::uint64_t>(1, BucketLow(int(b))));
        // Each bucket goes whole into the bin of its lower edge. Worked: min 100, max 10000, 10
        // bins: a bucket at 1000 gives (ln 1000 - ln 100) / (ln 10001 - ln 100) * 10, about 4.99,
        // so bin 4.
        const int bin = std::clamp(int((std::log(value) - lo) / span * double(out.size())), 0,
                                   int(out.size()) - 1);
        out[std::size_t(bin)] += m_buckets[b];
    }
    return out;
}

// ---- Time strip ----

void CTimeStrip::Reset() {
    // Back to empty slots of the first span; the next run's strip starts over.
    m_slots = {};
    m_span = kFirstSlotSpan;
}

void CTimeStrip::Add(std::chrono::milliseconds sinceStart, Outcome outcome) {
    const std::int64_t ms = std::max<std::int64_t>(0, sinceStart.count());
    // Until the frame's slot fits: with 100 ms slots the strip covers 51.2 s, so a frame at 60 s
    // (slot 600) halves the strip once and lands in slot 300 of 200 ms slots.
    while (ms / m_span.count() >= kSlots) {
        // Slot i reads slots 2i and 2i+1, which are never below i, so writing in place from the
        // front loses nothing.
        for (int i = 0; i < kSlots / 2; ++i) {
            const Slot& a = m_slots[std::size_t(2 * i)];
            const Slot& b = m_slots[std::size_t(2 * i + 1)];
            m_slots[std::size_t(i)] =
                Slot{a.good + b.good, a.bad + b.bad, a.linkFailed + b.linkFailed, a.sent + b.sent};
        }
        // The upper half is emptied for the doubled span's later frames.
        std::fill(m_slots.begin() + kSlots / 2, m_slots.end(), Slot{});
        m_span *= 2;
    }
    Slot& slot = m_slots[std::size_t(ms / m_span.count())];
    switch (outcome) {
    case Outcome::Acknowledged:
        ++slot.good;
        break;
    case Outcome::NotAcknowledged:
        ++slot.bad;
        break;
    case Outcome::Sent:
        ++slot.sent;
        break;
    case Outcome::LinkFailed:
    case Outcome::WriteFailed:
        ++slot.linkFailed;
        break;
    }
}

// ---- The session's runs ----

CRunResults& CSessionRuns::StartRun(bool xorTest, int delayMs, SystemTime at) {
    auto run = std::make_unique<CRunResults>();
    run->SetRowFolder(m_rowFolder);
    // The stem's number counts every run begun or loaded in the session, dropped ones too: after
    // three loaded runs the next is run-004, so a stem is not handed out twice in a session.
    if (!m_recordBase.isEmpty())
        run->SetRecordPath(RunRecordStem(m_recordBase, int(m_started) + 1));
    run->Start(xorTest, delayMs, at);
    m_runs.push_front(std::move(run));
    // Dropping the oldest runs their destructors, which make a last attempt to write held frames
    // and close their row files.
    while (m_runs.size() > kMaxRuns)
        m_runs.pop_back();
    ++m_started;
    return *m_runs.front();
}

bool CSessionRuns::RetryKeeping() {
    bool clear = true;
    for (const std::unique_ptr<CRunResults>& run : m_runs)
        clear = run->RetryKeeping() && clear;
    return clear;
}

// ---- The run ----

CRunResults::~CRunResults() {
    // A last try for frames a full disk kept in memory.
    if (!m_recordPath.isEmpty() && !m_running)
        RetryKeeping();
    // For a run with no record path the row file has no name, so closing it frees its space.
    CloseRowFile();
}

// Any outcome value outside the enum is named "link failed".
QString CRunResults::OutcomeName(Outcome outcome) {
    switch (outcome) {
    case Outcome::Acknowledged:
        return QStringLiteral("acknowledged");
    case Outcome::NotAcknowledged:
        return QStringLiteral("not acknowledged");
    case Outcome::Sent:
        return QStringLiteral("sent without waiting");
    case Outcome::WriteFailed:
        return QStringLiteral("write failed");
    case Outcome::LinkFailed:
        break;
    }
    return QStringLiteral("link failed");
}

void CRunResults::Start(bool xorTest, int delayMs, SystemTime at) {
    // A new run starts from nothing: the previous rows and file are let go and every counter is
    // reset. Identity, row folder and record path are kept.
    CloseRowFile();
    m_rows.clear();
    m_rows.shrink_to_fit();
    m_rowFileFailed = false;
    m_rowNameTaken = false;
    m_recordFailed = false;
    m_rowsInFile = 0;
    m_rowsLeftOut = 0;
    m_loadedRows.clear();
    m_recordedVerdict.clear();
    m_hasRun = true;
    m_running = true;
    m_completed = false;
    m_startedAsXor = xorTest;
    m_delayMs = delayMs;
    m_start = at;
    m_end = at;
    m_sent = m_good = m_notAcknowledged = m_linkFailed = m_writeFailed = m_sentNoWait = 0;
    m_lateFrames = 0;
    m_lateBytes = 0;
    m_xorFrames = m_loopFrames = 0;
    m_answers = {};
    m_answerKinds.fill(0);
    m_failures.clear();
    m_graceWaited = {};
    m_strip.Reset();
    m_cells.fill(XorCell::NotSent);
    ++m_revision;
}

void CRunResults::Add(const FrameRecord& record) {
    // Frames that come before Start or after End are ignored.
    if (!m_running)
        return;
    FrameRow row;
    row.sentAtUs =
        std::chrono::duration_cast<std::chrono::microseconds>(record.sentAt.time_since_epoch())
            .count();
    // A real answer time is capped one below the sentinel (about 71 minutes), so it is never read
    // back as "no answer".
    if (record.answerTime)
        row.answerUs = std::uint32_t(std::clamp<std::int64_t>(
            record.answerTime->count(), 0, std::int64_t(FrameRow::kNoAnswerTime) - 1));
    row.graceUs = std::uint32_t(
        std::clamp<std::int64_t>(record.answer.graceWait.count(), 0, std::int64_t(UINT32_MAX)));
    row.answerSize = record.answer.size;
    row.answerKind = std::uint8_t(record.answer.kind);
    // At most kAnswerBytesKept bytes of the answer are stored; answerSize keeps its full length.
    row.answerBytesKept = std::uint8_t(std::min(record.answer.bytes.size(), kAnswerBytesKept));
    std::copy_n(record.answer.bytes.begin(), row.answerBytesKept, row.answerBytes.begin());
    row.checksum = record.checksum;
    row.outcome = std::uint8_t(record.outcome);
    row.xorStep = record.xorStep ? 1 : 0;
    // The row holds at most 255, but Count gets the full number for the run's late-byte total.
    row.lateAnswers = std::uint8_t(std::clamp(record.lateAnswerBytes, 0, 255));
    Count(row, record.lateAnswerBytes);
    if (record.outcome == Outcome::LinkFailed || record.outcome == Outcome::WriteFailed)
        NoteFailure(record);
    // Counting comes before keeping, so a frame dropped for want of memory still counts in the
    // totals.
    KeepRow(row);
    ++m_revision;
}

// Folds one frame into every running summary; Add calls it for each frame it takes.
void CRunResults::Count(const FrameRow& row, int lateAnswerBytes) {
    const auto outcome = static_cast<Outcome>(row.outcome);
    ++m_sent;
    switch (outcome) {
    case Outcome::Acknowledged:
        ++m_good;
        // Only acknowledged frames with a time feed the answer-time histogram.
        if (row.answerUs != FrameRow::kNoAnswerTime)
            m_answers.Add(std::chrono::microseconds(row.answerUs));
        break;
    case Outcome::NotAcknowledged:
        ++m_notAcknowledged;
        break;
    case Outcome::LinkFailed:
        ++m_linkFailed;
        break;
    case Outcome::WriteFailed:
        ++m_writeFailed;
        break;
    case Outcome::Sent:
        ++m_sentNoWait;
        break;
    }
    // An answer kind outside the known range is not counted, rather than index past the array.
    if (row.answerKind < kAnswerKindCount)
        ++m_answerKinds[row.answerKind];
    m_graceWaited += std::chrono::microseconds(row.graceUs);
    if (lateAnswerBytes > 0) {
        ++m_lateFrames;
        m_lateBytes += lateAnswerBytes;
    }
    if (row.xorStep) {
        ++m_xorFrames;
        // Only the low seven bits pick the cell, so checksums 0x05 and 0x85 share cell 5; the
        // later frame's outcome replaces the earlier.
        m_cells[std::size_t(row.checksum & 0x7F)] = CellOf(outcome);
    } else {
        ++m_loopFrames;
    }
    // The strip's time is measured from the run's start, not from the epoch.
    m_strip.Add(std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::microseconds(row.sentAtUs) - m_start.time_since_epoch()),
                outcome);
}

void CRunResults::NoteFailure(const FrameRecord& record) {
    // Equal reasons are grouped by their exact text; a missing text gets its own group.
    const std::string reason =
        record.errorText.empty() ? std::string("no reason given") : record.errorText;
    auto it = std::find_if(m_failures.begin(), m_failures.end(),
                           [&reason](const LinkFailureReason& r) { return r.reason == reason; });
    if (it == m_failures.end()) {
        // With sixteen reasons already listed, the last entry is renamed "other reasons" and takes
        // the new count; its first time stays that of the reason it replaced.
        if (m_failures.size() >= kMaxFailureReasons) {
            it = m_failures.end() - 1;
            it->reason = "other reasons";
        } else {
            m_failures.push_back({reason, 0, record.sentAt, record.sentAt});
            it = m_failures.end() - 1;
        }
    }
    ++it->count;
    it->last = record.sentAt;
}

std::string CRunResults::Verdict() const {
    // The checks go in order: a run still going, then the verdict a loaded record gave when its
    // rows file falls short, then the counts.
    if (m_running)
        return "running";
    if (!m_recordedVerdict.empty())
        return m_recordedVerdict;
    if (m_sent == 0)
        return "no frames";
    if (Bad() > 0)
        return "failed";
    // No failures but no acknowledgement either, as when every frame was sent without waiting.
    if (m_good == 0)
        return "sent, not judged";
    return "passed";
}

void CRunResults::End(bool completed, SystemTime at) {
    // A run ends once; a second End does nothing.
    if (!m_running)
        return;
    m_running = false;
    m_completed = completed;
    m_end = at;
    // An ended run waits in the session's list: its frames go to its file, past a few; a run
    // that is kept has all of them there, and its record says how it ended.
    if (m_rows.size() > kRowsKeptAfterEnd || !m_recordPath.isEmpty())
        SpillRows();
    // A failed record write is remembered, so RetryKeeping tries it again.
    m_recordFailed = !WriteRecord();
    ++m_revision;
}

std::chrono::microseconds CRunResults::Duration(SystemTime now) const {
    if (!m_hasRun)
        return {};
    const SystemTime end = m_running ? now : m_end;
    // An end before the start, as when the clock is set back, reads as zero.
    return std::max(std::chrono::microseconds(0),
                    std::chrono::duration_cast<std::chrono::microseconds>(end - m_start));
}

double CRunResults::FramesPerSecond(SystemTime now) const {
    const double seconds = double(Duration(now).count()) / 1e6;
    return seconds > 0 ? double(m_sent) / seconds : 0.0;
}

void CRunResults::KeepRow(const FrameRow& row) {
    // With the file failing and memory at kMaxRowsInMemory, the frame is left out of the CSV and
    // only counted.
    if (m_rowFileFailed && m_rows.size() >= kMaxRowsInMemory) {
        ++m_rowsLeftOut;
        return;
    }
    m_rows.push_back(row);
    // A kept run's frames reach its file a little at a time: what a crash leaves is nearly all.
    // While the file cannot be written they wait in memory, and the file is tried again after
    // each chunk.
    const std::size_t chunk = m_recordPath.isEmpty() ? kRowChunk : kRowsKeptAfterEnd;
    // A kept run spills every 1024 frames, an unkept one every 64K. While the file fails, spilling
    // is tried again only when the held count reaches a multiple of the chunk: a kept run holding
    // 1500 frames tries again at 2048.
    if (m_rowFileFailed ? m_rows.size() % chunk != 0 : m_rows.size() < chunk)
        return;
    SpillRows();
}

void CRunResults::SpillRows() {
    if (m_rows.empty())
        return;
    // A kept run's rows file is made once under its fixed name; after the name was found taken,
    // nothing is tried again.
    if (m_rowFile < 0 && !m_recordPath.isEmpty()) {
        if (m_rowNameTaken)
            return;
        // A new file only: whatever else stands under the name is neither opened nor waited on,
        // and the frames stay in memory for good (trying again would not help).
        m_rowFile = ::open(QFile::encodeName(m_recordPath + kRowsSuffix).constData(),
                           O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
        // Only EEXIST marks the name as taken for good; other errors leave the frames held, to be
        // tried again.
        m_rowNameTaken = m_rowFile < 0 && errno == EEXIST;
        m_rowFileFailed = m_rowFile < 0;
        if (m_rowFile < 0)
            return;
    } else if (m_rowFile < 0) {
        const QString folder = m_rowFolder.isEmpty() ? QDir::tempPath() : m_rowFolder;
        QByteArray name = QFile::encodeName(folder + QStringLiteral("/kalvor-run-XXXXXX"));
        // An unkept run writes to a temporary file in the row folder or the system's temp folder.
        // If that fails, nothing is written below and the frames stay held.
        m_rowFile = ::mkstemp(name.data());
        if (m_rowFile >= 0)
            ::unlink(name.constData()); // nameless: it goes with the process, however it ends
    }
    const auto* data = reinterpret_cast<const char*>(m_rows.data());
    const std::size_t size = m_rows.size() * sizeof(FrameRow);
    // Writing at an explicit offset after the rows already in the file keeps the file in step with
    // m_rowsInFile, whatever happened to earlier writes.
    const off_t at = off_t(m_rowsInFile * sizeof(FrameRow));
    std::size_t done = 0;
    while (m_rowFile >= 0 && done < size) {
        const ssize_t n = ::pwrite(m_rowFile, data + done, size - done, at + off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        // Zero or an error other than EINTR, such as a full disk, stops the write with what was
        // done so far.
        if (n <= 0)
            break;
        done += std::size_t(n);
    }
    // Whole rows only: a row cut by a full disk is taken off the file and stays in memory.
    const std::size_t whole = done / sizeof(FrameRow);
    if (whole * sizeof(FrameRow) != done) {
        [[maybe_unused]] const int cut =
            ::ftruncate(m_rowFile, at + off_t(whole * sizeof(FrameRow)));
    }
    // Rows now in the file leave memory from the front, so memory always holds the newest frames
    // in order.
    m_rowsInFile += whole;
    m_rows.erase(m_rows.begin(), m_rows.begin() + std::ptrdiff_t(whole));
    // Anything left means the file is failing; memory is given back only once every row is
    // written.
    m_rowFileFailed = !m_rows.empty();
    if (!m_rowFileFailed)
        m_rows.shrink_to_fit();
}

bool CRunResults::RetryKeeping() {
    // Rows held behind a taken name can never be written, so they do not count as a retry to make.
    const bool rowsHeld = m_rowFileFailed && !m_rowNameTaken;
    // An unkept run, or a kept one with nothing pending, has nothing to retry.
    if (m_recordPath.isEmpty() || (!rowsHeld && !m_recordFailed))
        return true;
    SpillRows();
    // The record counts the frames its file lacks: written again once they are there.
    if (m_recordFailed || (rowsHeld && !m_running))
        m_recordFailed = !WriteRecord();
    // A taken name counts as done: those frames stay in memory, and retrying cannot change that.
    return (!m_rowFileFailed || m_rowNameTaken) && !m_recordFailed;
}

void CRunResults::CloseRowFile() {
    if (m_rowFile >= 0)
        ::close(m_rowFile);
    m_rowFile = -1;
}

bool CRunResults::WriteCsv(QIODevice& out, QString& error) const {
    // Writes all the bytes or fails with the device's error.
    const auto put = [&](const QByteArray& bytes) {
        if (out.write(bytes) == bytes.size())
            return true;
        error = out.errorString();
        return false;
    };
    if (!put(CsvHeaderRow()))
        return false;
    const RunIdentity& id = m_identity;
    std::string labels;
    // Labels join as "key=value" pairs separated by ";".
    for (const auto& [key, value] : id.labels)
        labels += (labels.empty() ? "" : ";") + key + "=" + value;
    CCsvRow prefix;
    prefix.Value(id.link)
        .Text(id.target)
        .Text(id.comDevice)
        .Number(id.address)
        .Text(id.attribute)
        .Text(id.message)
        .Value(id.useXor ? "yes" : "no")
        .Value(id.waitAck ? "yes" : "no")
        .Value(id.parity)
        .Number(id.delayMs)
        .Text(id.version)
        .Text(id.host)
        .Text(labels)
        .Value(LocalTime(MicrosOf(m_start)));
    // A running run has no end yet, so its column is left empty.
    if (m_running)
        prefix.Empty();
    else
        prefix.Value(LocalTime(MicrosOf(m_end)));
    prefix.Value(m_startedAsXor ? "xor-test" : "loop").Value(Verdict());
    std::size_t step = 0;
    // A run read back: its rows file is opened for this, and must be the file that was read.
    int rowFile = m_rowFile;
    struct Closer {
        int fd = -1;
        ~Closer() {
            if (fd >= 0)
                ::close(fd);
        }
    } opened;
    // A loaded run keeps no descriptor: its rows file is opened again here, only when the record
    // counts frames in it.
    if (rowFile < 0 && !m_loadedRows.isEmpty() && m_rowsInFile > 0) {
        QString why;
        opened.fd = OpenRunFile(m_loadedRows, why, m_loadedRowsDevice, m_loadedRowsInode);
        if (opened.fd < 0) {
            error = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(m_loadedRows), why);
            return false;
        }
        rowFile = opened.fd;
    }
    // The buffer holds at most one chunk, or the whole file when it is smaller.
    std::vector<FrameRow> chunk(std::min(kRowChunk, m_rowsInFile));
    for (std::size_t first = 0; first < m_rowsInFile; first += kRowChunk) {
        const std::size_t count = std::min(kRowChunk, m_rowsInFile - first);
        const std::size_t bytes = count * sizeof(FrameRow);
        std::size_t done = 0;
        while (done < bytes) {
            // Rows are read back chunk by chunk at their offsets, so the file's frames come first
            // in the CSV, oldest first, and the frames still in memory follow.
            const ssize_t n = ::pread(rowFile, reinterpret_cast<char*>(chunk.data()) + done,
                                      bytes - done, off_t(first * sizeof(FrameRow) + done));
            if (n < 0 && errno == EINTR)
                continue;
            // A file that ends early gives a read of zero, reported as EIO.
            if (n <= 0) {
                error = QString::fromLocal8Bit(std::strerror(n < 0 ? errno : EIO));
                return false;
            }
            done += std::size_t(n);
        }
        QByteArray text;
        for (std::size_t i = 0; i < count; ++i) {
            // The frame number in the message counts from 1, while the step column counts from 0.
            if (const char* damage = RowDamage(chunk[i])) {
                error = QStringLiteral("frame %1 is damaged (%2 out of range)")
                            .arg(step + 1)
                            .arg(QLatin1String(damage));
                return false;
            }
            text += CsvRow(chunk[i], step++, prefix);
        }
        if (!put(text))
            return false;
    }
    QByteArray text;
    for (const FrameRow& row : m_rows) {
        text += CsvRow(row, step++, prefix);
        // Memory rows go out in pieces of about 1 MiB, so the text never grows with the run.
        if (text.size() > (1 << 20)) {
            if (!put(text))
                return false;
            text.clear();
        }
    }
    return put(text);
}

} // namespace kalvor
