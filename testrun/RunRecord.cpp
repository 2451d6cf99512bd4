// SPDX-License-Identifier: GPL-3.0-or-later

#include "RunRecord.h"

#include "JsonLines.h"
#include "RunResults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kalvor {

namespace {

// The format number is written into each record. Load() refuses any other format, and any
// row_bytes other than the current FrameRow size, so rows with another layout are never read.
constexpr int kRecordFormat = 1;
// Times a record may hold: from 1970 to the start of the year 2200, so that each fits the
// system clock's nanoseconds and no difference of two overflows.
constexpr std::int64_t kLatestUs = 7'258'118'400LL * 1'000'000;

// Negative values are refused, so a missing or non-integer field that Load() reads as -1 fails
// this check.
bool TimeInRange(std::int64_t us) {
    return us >= 0 && us <= kLatestUs;
}

// The text is used only in error messages. S_IFLNK can occur because callers pass results from
// lstat, which does not follow links.
QString TypeName(mode_t mode) {
    switch (mode & S_IFMT) {
    case S_IFDIR:
        return QStringLiteral("a folder");
    case S_IFIFO:
        return QStringLiteral("a FIFO");
    case S_IFCHR:
        return QStringLiteral("a character device");
    case S_IFBLK:
        return QStringLiteral("a block device");
    case S_IFSOCK:
        return QStringLiteral("a socket");
    case S_IFLNK:
        return QStringLiteral("a symbolic link");
    default:
        return QStringLiteral("not a regular file");
    }
}

std::int64_t MicrosOf(SystemTime at) {
    return std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch()).count();
}

SystemTime TimeOf(std::int64_t us) {
    return SystemTime(
        std::chrono::duration_cast<SystemTime::duration>(std::chrono::microseconds(us)));
}

QString ErrnoText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// The retry loop matches the report writer's, but it returns only a bool, because WriteRecord
// reports nothing beyond failure.
bool WriteWhole(int fd, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, std::size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// A missing or non-string value gives an empty string.
std::string Utf8(const QJsonValue& value) {
    return value.toString().toStdString();
}

// The runs' files of a session: "<base>.run-NNN.json" and ".rows", by number, and a record
// being written ("<base>.run-NNN.json.new-XXXXXX", left by a crash).
QRegularExpression RecordName(const QString& base) {
    // Group 1 is the run number, 3 to 9 digits to match RunRecordStem's zero padding. Group 2 is
    // the kind, and group 3 is the suffix that mkostemp fills in. The base name is escaped, so its
    // dots match literally. For base "/logs/s", "s.run-007.json" and "s.run-007.json.new-Ab12Cd"
    // match, but "s.run-07.json" does not.
    return QRegularExpression(
        QStringLiteral("^%1\\.run-(\\d{3,9})\\.(json|rows)(\\.new-[A-Za-z0-9]{6})?$")
            .arg(QRegularExpression::escape(QFileInfo(base).fileName())));
}

// Reads at most maxBytes + 1 bytes of a descriptor.
bool ReadBounded(int fd, qint64 maxBytes, QByteArray& data) {
    // Asking for one byte past the limit lets the caller tell a file of exactly maxBytes from a
    // larger one. With a limit of 1000, receiving 1001 bytes means the file is over the limit.
    data.resize(qsizetype(maxBytes + 1));
    qint64 got = 0;
    while (got < data.size()) {
        const ssize_t n = ::read(fd, data.data() + got, std::size_t(data.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        // End of file before the buffer fills ends the loop, and truncate keeps only what arrived,
        // so a short file is read whole.
        if (n == 0)
            break;
        got += n;
    }
    data.truncate(qsizetype(got));
    return true;
}

} // namespace

// ".open.log" is tried before ".log" because it also ends in ".log": "s.open.log" gives "s", not
// "s.open". Only the first suffix that matches is removed.
QString RunRecordBase(const QString& sessionLogPath) {
    for (const QLatin1String suffix : {QLatin1String(".open.log"), QLatin1String(".log")})
        if (sessionLogPath.endsWith(suffix))
            return sessionLogPath.chopped(suffix.size());
    return sessionLogPath;
}

QString RunRecordStem(const QString& base, int number) {
    // The number is padded to three digits, so 7 gives "<base>.run-007". Numbers of four digits or
    // more simply grow longer.
    return QStringLiteral("%1.run-%2").arg(base).arg(number, 3, 10, QLatin1Char('0'));
}

QStringList ListRunRecords(const QString& base) {
    const QFileInfo info(base);
    const QRegularExpression name = RecordName(base);
    std::vector<std::pair<int, QString>> found;
    // The glob only narrows the listing. The regular expression then keeps finished ".json"
    // records and drops ".new-" temporaries, and chopped(5) removes ".json" to leave the stem.
    for (const QString& file : info.dir().entryList(
             {info.fileName() + QStringLiteral(".run-*.json")}, QDir::Files | QDir::NoSymLinks)) {
        const QRegularExpressionMatch match = name.match(file);
        if (match.hasMatch() && match.captured(2) == QLatin1String("json") &&
            match.captured(3).isEmpty())
            found.emplace_back(match.captured(1).toInt(),
                               info.dir().absoluteFilePath(file).chopped(5));
    }
    // Sorting the pairs in descending order puts the highest run number first. Equal numbers, such
    // as "007" and "0007", fall back to comparing the stems.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a > b; });
    QStringList stems;
    for (const auto& [number, stem] : found)
        stems << stem;
    return stems;
}

qint64 RunRecordBytes(const QString& base) {
    const QFileInfo info(base);
    const QRegularExpression name = RecordName(base);
    qint64 bytes = 0;
    // Both record and rows files count, along with leftover temporaries and hidden files. Symbolic
    // links are not listed, so their targets are never counted.
    for (const QFileInfo& file :
         info.dir().entryInfoList({info.fileName() + QStringLiteral(".run-*")},
                                  QDir::Files | QDir::NoSymLinks | QDir::Hidden))
        if (name.match(file.fileName()).hasMatch())
            bytes += file.size();
    return bytes;
}

void RemoveRunRecords(const QString& base) {
    const QFileInfo info(base);
    const QRegularExpression name = RecordName(base);
    // System makes special files such as FIFOs or broken links appear in the listing; lstat below
    // then decides what is removed.
    for (const QString& file : info.dir().entryList({info.fileName() + QStringLiteral(".run-*")},
                                                    QDir::Files | QDir::System | QDir::Hidden)) {
        if (!name.match(file).hasMatch())
            continue;
        // Regular files only: a link, a FIFO or a device someone left under such a name stays.
        const QByteArray path = QFile::encodeName(info.dir().absoluteFilePath(file));
        struct stat st {};
        if (::lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode))
            ::unlink(path.constData());
    }
}

// Returns a short phrase naming the first field found out of range, or nullptr for a good row;
// Load() puts the phrase into its error. The order of the checks decides which phrase appears when
// several fields are bad.
const char* RowDamage(const FrameRow& row) {
    if (!TimeInRange(row.sentAtUs))
        return "its time";
    if (row.outcome > std::uint8_t(Outcome::NotAcknowledged))
        return "its outcome";
    if (row.answerKind >= kAnswerKindCount)
        return "its answer kind";
    if (row.answerBytesKept > kAnswerBytesKept)
        return "its answer bytes";
    if (row.xorStep > 1)
        return "its step";
    return nullptr;
}

// When device and inode are not both zero, the file opened must be that exact file, so a different
// file now standing at the same path is refused. Zero for both skips this check.
int OpenRunFile(const QString& path, QString& why, std::uint64_t device, std::uint64_t inode) {
    const QByteArray name = QFile::encodeName(path);
    // Looked at before it is opened: a device is never opened, a FIFO never waited on.
    struct stat looked {};
    if (::lstat(name.constData(), &looked) != 0) {
        why = ErrnoText(errno);
        return -1;
    }
    if (!S_ISREG(looked.st_mode)) {
        why = QStringLiteral("it is %1, not a regular file").arg(TypeName(looked.st_mode));
        return -1;
    }
    int fd = -1;
    do {
        // O_NOFOLLOW refuses a link swapped in after the lstat, and O_NONBLOCK keeps the open from
        // waiting if the path has meanwhile become a FIFO.
        fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        why = errno == ELOOP ? QStringLiteral("it is a symbolic link, not a regular file")
                             : ErrnoText(errno);
        return -1;
    }
    struct stat opened {};
    // Comparing the open descriptor's device and inode with those from lstat makes sure the file
    // that was checked is the file that was opened.
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != looked.st_dev ||
        opened.st_ino != looked.st_ino) {
        ::close(fd);
        why = QStringLiteral("it was changed while it was opened");
        return -1;
    }
    if ((device != 0 || inode != 0) &&
        (std::uint64_t(opened.st_dev) != device || std::uint64_t(opened.st_ino) != inode)) {
        ::close(fd);
        why = QStringLiteral("it was replaced since it was read");
        return -1;
    }
    return fd;
}

// ---- The run's own record ----

void CRunResults::SetIdentity(RunIdentity identity) {
    // While the run is going, the record on disk is rewritten at once to carry the new identity.
    // m_recordFailed takes the result, so a success clears an earlier failure.
    m_identity = std::move(identity);
    if (m_running)
        m_recordFailed = !WriteRecord();
}

bool CRunResults::WriteRecord() const {
    // An empty record path means no record is kept, and that counts as success.
    if (m_recordPath.isEmpty())
        return true;
    const RunIdentity& id = m_identity;
    QJsonArray labels;
    for (const auto& [key, value] : id.labels)
        labels.append(QJsonArray{QString::fromStdString(key), QString::fromStdString(value)});
    QJsonArray failures;
    for (const LinkFailureReason& r : m_failures)
        failures.append(QJsonObject{{"reason", QString::fromStdString(r.reason)},
                                    {"count", r.count},
                                    {"first_us", qint64(MicrosOf(r.first))},
                                    {"last_us", qint64(MicrosOf(r.last))}});
    CJsonLine line;
    // format and row_bytes are the keys Load() checks before it trusts anything else in the
    // record.
    line.Text("event", "run")
        .Integer("format", kRecordFormat)
        .Integer("row_bytes", sizeof(FrameRow))
        .Text("link", id.link)
        .Text("target", id.target)
        .Text("com_device", id.comDevice)
        .Integer("address", id.address)
        .Text("attribute", id.attribute)
        .Text("message", id.message)
        .Bool("use_xor", id.useXor)
        .Bool("wait_ack", id.waitAck)
        .Text("parity", id.parity)
        .Integer("delay_ms", id.delayMs)
        .Text("kalvor_version", id.version)
        .Text("host", id.host)
        .Value("labels", labels)
        .Text("run_kind", m_startedAsXor ? "xor-test" : "loop")
        .Integer("start_us", MicrosOf(m_start));
    if (m_running)
        line.Null("end_us");
    else
        line.Integer("end_us", MicrosOf(m_end));
    line.Bool("completed", m_completed)
        .Text("verdict", Verdict())
        .Integer("frames", m_sent)
        .Integer("rows_left_out",
                 qint64(m_rowsLeftOut + (m_running || !m_rowFileFailed ? 0 : m_rows.size())))
        .Value("link_failures", failures);
    // A new file of its own name (O_EXCL: nothing that stands in the folder is opened, followed
    // or waited on), renamed over the record's name.
    const QByteArray path = QFile::encodeName(m_recordPath + kRunSuffix);
    QByteArray temporary = path + ".new-XXXXXX";
    // mkostemp replaces the six X characters and creates the file exclusively. The resulting name
    // matches RecordName's ".new-" group, so a file left by a crash is counted by RunRecordBytes
    // and removed by RemoveRunRecords.
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    bool written = WriteWhole(fd, line.Line());
    // close() is checked as well, since a write error can surface there. Rename happens only when
    // both the write and the close succeeded.
    written = ::close(fd) == 0 && written;
    // rename replaces the old record in one step, so the name holds either the previous record or
    // the new one, never part of one.
    if (!written || ::rename(temporary.constData(), path.constData()) != 0) {
        ::unlink(temporary.constData());
        return false;
    }
    return true;
}

// Load checks the record and then calls Start() with the recorded kind, delay and start time. It
// replays each stored row through Count() and finally sets the end state. A refusal before Start()
// changes nothing here. A damaged row is refused only after Start() and the rows before it have
// been counted.
bool CRunResults::Load(const QString& stem, QString& error) {
    const QString jsonPath = stem + kRunSuffix;
    const QString rowsPath = stem + kRowsSuffix;
    const auto refuse = [&error](const QString& path, const QString& why) {
        error = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), why);
        return false;
    };
    QString why;
    QByteArray text;
    {
        const int fd = OpenRunFile(jsonPath, why);
        if (fd < 0)
            return refuse(jsonPath, why);
        // The bounded read means a huge file under the record's name is never loaded whole; the
        // size check below turns the extra byte into a refusal.
        const bool read = ReadBounded(fd, kMaxRecordBytes, text);
        ::close(fd);
        if (!read)
            return refuse(jsonPath, ErrnoText(errno));
        if (text.size() > kMaxRecordBytes)
            return refuse(jsonPath,
                          QStringLiteral("it is larger than %1 bytes").arg(kMaxRecordBytes));
    }
    QJsonParseError parsed{};
    const QJsonObject o = QJsonDocument::fromJson(text, &parsed).object();
    const QString notOurs = QStringLiteral("not a run record this version of Kalvor reads");
    // A parse error, another event, another format or a different row size refuses the whole
    // record.
    if (parsed.error != QJsonParseError::NoError ||
        o.value("event").toString() != QLatin1String("run") ||
        o.value("format").toInt() != kRecordFormat ||
        o.value("row_bytes").toInt() != int(sizeof(FrameRow)))
        return refuse(jsonPath, notOurs);
    // Missing or non-integer values read as -1, which the range checks below refuse.
    const std::int64_t startUs = o.value("start_us").toInteger(-1);
    const bool ended = !o.value("end_us").isNull();
    const std::int64_t endUs = ended ? o.value("end_us").toInteger(-1) : startUs;
    const qint64 frames = o.value("frames").toInteger(-1);
    const qint64 leftOut = o.value("rows_left_out").toInteger(0);
    if (!TimeInRange(startUs) || !TimeInRange(endUs) || frames < 0 || frames > INT_MAX ||
        leftOut < 0 || leftOut > INT_MAX)
        return refuse(jsonPath, QStringLiteral("a damaged run record (its start, end or counts "
                                               "out of range)"));

    // Start() gets the recorded start time; the identity is filled in after it, replacing whatever
    // was there.
    Start(o.value("run_kind").toString() == QLatin1String("xor-test"), o.value("delay_ms").toInt(),
          TimeOf(startUs));
    RunIdentity& id = m_identity;
    id = {};
    id.link = Utf8(o.value("link"));
    id.target = Utf8(o.value("target"));
    id.comDevice = Utf8(o.value("com_device"));
    id.address = o.value("address").toInt();
    id.attribute = Utf8(o.value("attribute"));
    id.message = Utf8(o.value("message"));
    id.useXor = o.value("use_xor").toBool();
    id.waitAck = o.value("wait_ack").toBool();
    id.parity = Utf8(o.value("parity"));
    id.delayMs = o.value("delay_ms").toInt();
    id.version = Utf8(o.value("kalvor_version"));
    id.host = Utf8(o.value("host"));
    // Each label is a two-element array; a shorter one, or a value that is not an array, yields
    // empty strings for what is missing.
    for (const QJsonValue& label : o.value("labels").toArray())
        id.labels.emplace_back(Utf8(label.toArray().at(0)), Utf8(label.toArray().at(1)));

    // The frames: whole rows only (a run that did not end may have left half of one), as many
    // as the record counts once the run has ended, and never more than kMaxRowsLoaded. The
    // file is read here and closed: a session of many runs holds no descriptor.
    std::int64_t lastUs = startUs;
    std::size_t rowsRead = 0;
    std::size_t rowsPresent = 0;
    struct stat rowsInfo {};
    // Anything but a regular file under the rows' name (a link, a FIFO) is never opened: the
    // run is shown from its record, its frames left out.
    const int rows = OpenRunFile(rowsPath, why);
    if (rows >= 0) {
        ::fstat(rows, &rowsInfo);
        // Only whole rows count. With rows of 100 bytes, a 1050-byte file gives 10 rows, and the
        // last 50 bytes are ignored.
        rowsPresent = std::size_t(std::max<off_t>(rowsInfo.st_size, 0)) / sizeof(FrameRow);
        // For a run that has ended, no more rows are read than the record's frame count.
        std::size_t count = std::min(rowsPresent, kMaxRowsLoaded);
        if (ended)
            count = std::min(count, std::size_t(frames));
        // The buffer holds at most kRowChunk rows and is reused for each chunk, so memory stays
        // bounded however large the file is.
        std::vector<FrameRow> chunk(std::min(count, kRowChunk));
        for (std::size_t first = 0; first < count; first += kRowChunk) {
            const std::size_t n = std::min(kRowChunk, count - first);
            const std::size_t bytes = n * sizeof(FrameRow);
            std::size_t done = 0;
            while (done < bytes) {
                // Each chunk is read at offset first * sizeof(FrameRow). A short read continues at
                // that offset plus done, and a zero or error return stops the chunk with whatever
                // arrived.
                const ssize_t got = ::pread(rows, reinterpret_cast<char*>(chunk.data()) + done,
                                            bytes - done, off_t(first * sizeof(FrameRow) + done));
                if (got < 0 && errno == EINTR)
                    continue;
                if (got <= 0)
                    break;
                done += std::size_t(got);
            }
            // Fewer whole rows than asked for means the file ended early: those rows are still
            // checked and counted, and reading stops after this chunk.
            const std::size_t whole = done / sizeof(FrameRow);
            for (std::size_t i = 0; i < whole; ++i) {
                if (const char* damage = RowDamage(chunk[i])) {
                    ::close(rows);
                    // The reported frame number counts from 1 across chunks, so the third row of
                    // the second chunk is frame kRowChunk + 3.
                    return refuse(rowsPath, QStringLiteral("frame %1 is damaged (%2 out of range)")
                                                .arg(first + i + 1)
                                                .arg(QLatin1String(damage)));
                }
                Count(chunk[i], chunk[i].lateAnswers);
                // lastUs becomes the end time of a run whose record has no end.
                lastUs = std::max(lastUs, chunk[i].sentAtUs);
            }
            rowsRead += whole;
            if (whole < n)
                break;
        }
        ::close(rows);
        // The rows file's path, device and inode are kept; they are the kind of values that
        // OpenRunFile's device and inode parameters compare against.
        m_rowsInFile = rowsRead;
        m_loadedRows = rowsPath;
        m_loadedRowsDevice = std::uint64_t(rowsInfo.st_dev);
        m_loadedRowsInode = std::uint64_t(rowsInfo.st_ino);
    }
    for (const QJsonValue& value : o.value("link_failures").toArray()) {
        const QJsonObject f = value.toObject();
        const std::int64_t firstUs = f.value("first_us").toInteger();
        const std::int64_t lastFailureUs = f.value("last_us").toInteger();
        // Reasons beyond kMaxFailureReasons, or with a time out of range, are dropped one by one,
        // and a negative count becomes 0.
        if (m_failures.size() < kMaxFailureReasons && TimeInRange(firstUs) &&
            TimeInRange(lastFailureUs))
            m_failures.push_back({Utf8(f.value("reason")), std::max(0, f.value("count").toInt()),
                                  TimeOf(firstUs), TimeOf(lastFailureUs)});
    }
    m_rowsLeftOut = std::size_t(leftOut);
    // Frames the record counts that its file lacks (a full disk, or past what is read back):
    // left out of the CSV, and the run keeps the verdict its record gave.
    if (ended && std::size_t(frames) > rowsRead) {
        m_rowsLeftOut = std::max(m_rowsLeftOut, std::size_t(frames) - rowsRead);
        const std::string verdict = Utf8(o.value("verdict"));
        if (verdict == "passed" || verdict == "failed" || verdict == "sent, not judged" ||
            verdict == "no frames")
            m_recordedVerdict = verdict;
    } else if (!ended && rowsPresent > rowsRead) {
        m_rowsLeftOut = std::max(m_rowsLeftOut, rowsPresent - rowsRead);
    }
    // A loaded run is never running, so a later SetIdentity() does not rewrite its record.
    m_running = false;
    // A run whose window went away before it ended: it ends at its last frame.
    m_completed = o.value("completed").toBool();
    m_end = ended ? TimeOf(endUs) : TimeOf(lastUs);
    ++m_revision;
    return true;
}

} // namespace kalvor
