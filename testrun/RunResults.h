// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "RunIdentity.h"
#include "TestRun.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

class QIODevice;

// What the last test run did, gathered from its frames as they come: the counts, the times, how
// fast the sign answered, good and bad over time, and for the XOR test the fate of each of the
// 128 checksums. Memory stays flat however long the run: the answer times go into a histogram,
// the time line into a fixed number of slots, and the frames themselves (for the CSV) into a
// file once there are more than a chunk of them.
namespace kalvor {

using SystemTime = std::chrono::system_clock::time_point;

// What became of each checksum of an XOR test.
enum class XorCell : std::uint8_t {
    NotSent,
    Acknowledged,
    NotAcknowledged,
    LinkFailed,
    SentNoWait,
};

// Answer times in microseconds, to about a thousandth of their value.
class CAnswerTimes {
public:
    void Add(std::chrono::microseconds time);
    std::uint64_t Count() const { return m_count; }
    std::int64_t MinUs() const { return m_min; }
    std::int64_t MaxUs() const { return m_max; }
    // The time under which the given fraction (0 to 1) of the answers came.
    std::int64_t PercentileUs(double fraction) const;
    // Counts in `bins` bins spaced evenly on a log scale from MinUs() to MaxUs().
    std::vector<std::uint64_t> LogBins(int bins) const;

    static int Bucket(std::uint64_t us);
    static std::uint64_t BucketLow(int bucket);
    static std::uint64_t BucketHigh(int bucket) { return BucketLow(bucket + 1) - 1; }

private:
    std::vector<std::uint64_t> m_buckets;
    std::uint64_t m_count = 0;
    std::int64_t m_min = 0;
    std::int64_t m_max = 0;
};

// Good and bad frames over the run's time, in kSlots slots that each cover an equal span; when
// the run outgrows them, neighbours merge and each slot covers twice as long.
class CTimeStrip {
public:
    static constexpr int kSlots = 512;
    static constexpr std::chrono::milliseconds kFirstSlotSpan{100};
    struct Slot {
        std::uint32_t good = 0;
        std::uint32_t bad = 0; // not acknowledged
        std::uint32_t linkFailed = 0;
        std::uint32_t sent = 0; // sent without waiting
        std::uint32_t Frames() const { return good + bad + linkFailed + sent; }
    };

    void Reset();
    void Add(std::chrono::milliseconds sinceStart, Outcome outcome);
    const std::array<Slot, kSlots>& Slots() const { return m_slots; }
    std::chrono::milliseconds SlotSpan() const { return m_span; }

private:
    std::array<Slot, kSlots> m_slots{};
    std::chrono::milliseconds m_span = kFirstSlotSpan;
};

inline constexpr int kAnswerKindCount = int(AnswerKind::NotAwaited) + 1;

// The files of a kept run: "<stem>.json" and "<stem>.rows".
inline constexpr char kRunSuffix[] = ".json";
inline constexpr char kRowsSuffix[] = ".rows";

// One frame as the CSV gives it.
struct FrameRow {
    static constexpr std::uint32_t kNoAnswerTime = UINT32_MAX;

    std::int64_t sentAtUs = 0;              // since the epoch
    std::uint32_t answerUs = kNoAnswerTime; // the sign's answer time
    std::uint32_t graceUs = 0;              // held back first for an earlier frame's answer
    std::int32_t answerSize = 0;            // bytes in the answer (a datagram's size)
    std::uint8_t checksum = 0;
    std::uint8_t outcome = 0;
    std::uint8_t xorStep = 0;
    std::uint8_t lateAnswers = 0; // bytes, up to 255
    std::uint8_t answerKind = 0;
    std::uint8_t answerBytesKept = 0;
    std::array<std::uint8_t, kAnswerBytesKept> answerBytes{};
};

// Frames whose link would not open or take them, for one reason.
struct LinkFailureReason {
    std::string reason; // UTF-8, as the link gave it
    int count = 0;
    SystemTime first;
    SystemTime last;
};

class CRunResults {
public:
    // Frames kept in memory before they go to the file; and at most, if the file cannot be
    // written.
    static constexpr std::size_t kRowChunk = 64 * 1024;
    static constexpr std::size_t kMaxRowsInMemory = 8 * 1024 * 1024;
    // Frames an ended run keeps in memory; more go to its file.
    static constexpr std::size_t kRowsKeptAfterEnd = 1024;

    CRunResults() = default;
    ~CRunResults();
    CRunResults(const CRunResults&) = delete;
    CRunResults& operator=(const CRunResults&) = delete;

    // Where the frames go once there are more than kRowChunk of them (a folder of the user's);
    // the file has no name and goes when the run's results do.
    void SetRowFolder(const QString& folder) { m_rowFolder = folder; }

    // Keeps the run in files beside the session's log, named by this stem: ".json" says which
    // sign and how the run went (written when the identity is set and again at the end),
    // ".rows" holds its frames. Set before Start.
    void SetRecordPath(const QString& stem) { m_recordPath = stem; }
    QString RecordPath() const { return m_recordPath; }
    // Reads a kept run back, to be looked at (it takes no frames). False, with the reason, when
    // its record cannot be read: not a regular file (a link, a FIFO, a device: never opened),
    // larger than kMaxRecordBytes, or a record or frame whose fields are out of range. Frames
    // past a torn end of the rows file, past the frames the record counts, or past
    // kMaxRowsLoaded are left out. No descriptor is kept: the rows file is opened again, and
    // checked to be the same file, only when the CSV is written.
    bool Load(const QString& stem, QString& error);
    static constexpr qint64 kMaxRecordBytes = 1 << 20;
    static constexpr std::size_t kMaxRowsLoaded = 8 * 1024 * 1024;

    // A kept run whose files could not all be written (a full disk) holds the rest in memory;
    // this writes it now. True when nothing is held any more.
    bool RetryKeeping();
    bool HoldingRows() const { return m_rowFileFailed; }

    void Start(bool xorTest, int delayMs, SystemTime at);
    // Which sign and settings the run used; goes with the run (a new Start keeps it until it
    // is set again).
    void SetIdentity(RunIdentity identity);
    const RunIdentity& Identity() const { return m_identity; }
    void Add(const FrameRecord& record);
    void End(bool completed, SystemTime at);

    bool HasRun() const { return m_hasRun; }
    bool Running() const { return m_running; }
    bool Completed() const { return m_completed; }
    bool StartedAsXorTest() const { return m_startedAsXor; }
    bool HasXorFrames() const { return m_xorFrames > 0; }
    bool HasLoopFrames() const { return m_loopFrames > 0; }
    int DelayMs() const { return m_delayMs; }
    SystemTime StartTime() const { return m_start; }
    SystemTime EndTime() const { return m_end; }
    // From the start to the end (or to `now` while the run goes on).
    std::chrono::microseconds Duration(SystemTime now) const;
    double FramesPerSecond(SystemTime now) const;

    // The window's counters: Send, Good, Bad (Bad counts link failures too).
    int Sent() const { return m_sent; }
    int Good() const { return m_good; }
    int Bad() const { return m_notAcknowledged + m_linkFailed + m_writeFailed; }
    int NotAcknowledged() const { return m_notAcknowledged; }
    int LinkFailures() const { return m_linkFailed; }
    int WriteFailures() const { return m_writeFailed; }
    int SentWithoutWaiting() const { return m_sentNoWait; }
    int LateAnswerFrames() const { return m_lateFrames; }
    std::int64_t LateAnswerBytes() const { return m_lateBytes; }

    // Frames by what the sign answered (AnswerKind).
    int AnswerCount(AnswerKind kind) const { return m_answerKinds[std::size_t(kind)]; }
    // Link failures by reason, in the order they first came; at most kMaxFailureReasons, the
    // rest counted under the last one.
    static constexpr std::size_t kMaxFailureReasons = 16;
    const std::vector<LinkFailureReason>& LinkFailureReasons() const { return m_failures; }
    // The time the serial port spent holding frames back for late answers, in all.
    std::chrono::microseconds GraceWaited() const { return m_graceWaited; }
    // "passed", "failed", "sent, not judged", "no frames", or "running".
    std::string Verdict() const;

    const CAnswerTimes& AnswerTimes() const { return m_answers; }
    const CTimeStrip& Strip() const { return m_strip; }
    XorCell Cell(int checksum) const { return m_cells[std::size_t(checksum & 0x7F)]; }
    // Frames the CSV leaves out (only when their file could not be written and memory is full).
    std::size_t RowsLeftOut() const { return m_rowsLeftOut; }
    // Changes with every frame, start and end: whoever shows the results repaints on a change.
    std::uint64_t Revision() const { return m_revision; }

    // RFC 4180: a header row, then one row per frame: the run's identity, start, end and verdict,
    // then the frame's time written, step (0 for the first), checksum, outcome, answer, answer
    // bytes, answer time in microseconds (empty without an answer) and the time held back for
    // an earlier answer; lines ending in CR LF.
    bool WriteCsv(QIODevice& out, QString& error) const;

    static QString OutcomeName(Outcome outcome);

private:
    void Count(const FrameRow& row, int lateAnswerBytes);
    // The record's ".json" file, when the run is kept (false when it could not be written).
    bool WriteRecord() const;
    void KeepRow(const FrameRow& row);
    // Writes the rows held in memory to the row file (made when there is none yet).
    void SpillRows();
    void NoteFailure(const FrameRecord& record);
    void CloseRowFile();

    bool m_hasRun = false;
    bool m_running = false;
    bool m_completed = false;
    bool m_startedAsXor = false;
    int m_delayMs = 0;
    SystemTime m_start;
    SystemTime m_end;
    int m_sent = 0;
    int m_good = 0;
    int m_notAcknowledged = 0;
    int m_linkFailed = 0;
    int m_writeFailed = 0;
    int m_sentNoWait = 0;
    int m_lateFrames = 0;
    std::int64_t m_lateBytes = 0;
    int m_xorFrames = 0;
    int m_loopFrames = 0;
    CAnswerTimes m_answers;
    CTimeStrip m_strip;
    std::array<XorCell, 128> m_cells{};
    std::uint64_t m_revision = 0;
    std::array<int, kAnswerKindCount> m_answerKinds{};
    std::vector<LinkFailureReason> m_failures;
    std::chrono::microseconds m_graceWaited{0};
    RunIdentity m_identity;

    QString m_rowFolder;
    QString m_recordPath;
    bool m_recordFailed = false;
    bool m_rowNameTaken = false; // something else stands under the rows file's name
    // A run read back: its rows file (opened again for the CSV) and the verdict its record gave
    // when the rows file holds fewer frames than the record counts.
    QString m_loadedRows;
    std::uint64_t m_loadedRowsDevice = 0;
    std::uint64_t m_loadedRowsInode = 0;
    std::string m_recordedVerdict;
    std::vector<FrameRow> m_rows; // frames not in the file
    int m_rowFile = -1;
    bool m_rowFileFailed = false;
    std::size_t m_rowsInFile = 0;
    std::size_t m_rowsLeftOut = 0;
};

// The runs of one window session, newest first: each kept whole (its frames in its row file
// once the run has ended) until the window closes. Beyond kMaxRuns the oldest goes.
class CSessionRuns {
public:
    static constexpr std::size_t kMaxRuns = 200;

    void SetRowFolder(const QString& folder) { m_rowFolder = folder; }
    // Keeps every run from now on in files beside the session's log (see RunRecordStem).
    void SetRecordBase(const QString& base) { m_recordBase = base; }
    // A run read back from its record, behind the others.
    void AddLoaded(std::unique_ptr<CRunResults> run) {
        m_runs.push_back(std::move(run));
        ++m_started;
    }
    // A new run, in front of the others.
    CRunResults& StartRun(bool xorTest, int delayMs, SystemTime at);
    // The newest run (an empty one before the first).
    CRunResults& Newest() { return m_runs.empty() ? m_none : *m_runs.front(); }
    const CRunResults& Newest() const { return m_runs.empty() ? m_none : *m_runs.front(); }
    std::size_t Count() const { return m_runs.size(); }
    // 0 is the newest.
    const CRunResults& At(std::size_t index) const { return *m_runs.at(index); }
    // Runs started so far, the ones let go included.
    std::uint64_t Started() const { return m_started; }
    // Writes what the runs still hold in memory because their files could not be written. True
    // when nothing is held any more.
    bool RetryKeeping();

private:
    std::deque<std::unique_ptr<CRunResults>> m_runs;
    CRunResults m_none;
    QString m_rowFolder;
    QString m_recordBase;
    std::uint64_t m_started = 0;
};

} // namespace kalvor
