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
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kalvor {

namespace {

constexpr int kRecordFormat = 1;
constexpr qint64 kMaxRecordBytes = 1 << 20;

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

std::string Utf8(const QJsonValue& value) {
    return value.toString().toStdString();
}

// The runs' files of a session: "<base>.run-NNN.json" and ".rows", by number.
QRegularExpression RecordName(const QString& base) {
    return QRegularExpression(QStringLiteral("^%1\\.run-(\\d{3,9})\\.(json|rows)$")
                                  .arg(QRegularExpression::escape(QFileInfo(base).fileName())));
}

} // namespace

QString RunRecordBase(const QString& sessionLogPath) {
    for (const QLatin1String suffix : {QLatin1String(".open.log"), QLatin1String(".log")})
        if (sessionLogPath.endsWith(suffix))
            return sessionLogPath.chopped(suffix.size());
    return sessionLogPath;
}

QString RunRecordStem(const QString& base, int number) {
    return QStringLiteral("%1.run-%2").arg(base).arg(number, 3, 10, QLatin1Char('0'));
}

QStringList ListRunRecords(const QString& base) {
    const QFileInfo info(base);
    const QRegularExpression name = RecordName(base);
    std::vector<std::pair<int, QString>> found;
    for (const QString& file : info.dir().entryList(
             {info.fileName() + QStringLiteral(".run-*.json")}, QDir::Files | QDir::NoSymLinks)) {
        const QRegularExpressionMatch match = name.match(file);
        if (match.hasMatch() && match.captured(2) == QLatin1String("json"))
            found.emplace_back(match.captured(1).toInt(),
                               info.dir().absoluteFilePath(file).chopped(5));
    }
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
    for (const QString& file : info.dir().entryList({info.fileName() + QStringLiteral(".run-*")},
                                                    QDir::Files | QDir::System | QDir::Hidden))
        if (name.match(file).hasMatch()) // unlink never follows a link: only the name goes
            ::unlink(QFile::encodeName(info.dir().absoluteFilePath(file)).constData());
}

// ---- The run's own record ----

void CRunResults::SetIdentity(RunIdentity identity) {
    m_identity = std::move(identity);
    if (m_running)
        WriteRecord();
}

bool CRunResults::WriteRecord() const {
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
        .Integer("rows_left_out", qint64(m_rowsLeftOut))
        .Value("link_failures", failures);
    const QByteArray path = QFile::encodeName(m_recordPath + kRunSuffix);
    const QByteArray temporary = path + ".new";
    const int fd =
        ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    const bool written = WriteWhole(fd, line.Line());
    ::close(fd);
    if (!written || ::rename(temporary.constData(), path.constData()) != 0) {
        ::unlink(temporary.constData());
        return false;
    }
    return true;
}

bool CRunResults::Load(const QString& stem, QString& error) {
    const QString jsonPath = stem + kRunSuffix;
    const int jsonFd =
        ::open(QFile::encodeName(jsonPath).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (jsonFd < 0) {
        error = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(jsonPath), ErrnoText(errno));
        return false;
    }
    QFile file;
    file.open(jsonFd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
    const QByteArray text = file.read(kMaxRecordBytes + 1);
    file.close();
    QJsonParseError parsed{};
    const QJsonObject o = QJsonDocument::fromJson(text, &parsed).object();
    if (parsed.error != QJsonParseError::NoError || text.size() > kMaxRecordBytes ||
        o.value("event").toString() != QLatin1String("run") ||
        o.value("format").toInt() != kRecordFormat ||
        o.value("row_bytes").toInt() != int(sizeof(FrameRow))) {
        error = QStringLiteral("%1: not a run record this version of Kalvor reads")
                    .arg(QDir::toNativeSeparators(jsonPath));
        return false;
    }
    Start(o.value("run_kind").toString() == QLatin1String("xor-test"), o.value("delay_ms").toInt(),
          TimeOf(o.value("start_us").toInteger()));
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
    for (const QJsonValue& label : o.value("labels").toArray())
        id.labels.emplace_back(Utf8(label.toArray().at(0)), Utf8(label.toArray().at(1)));

    // The frames: whole rows only (a run that did not end may have left half of one).
    const int rows = ::open(QFile::encodeName(stem + kRowsSuffix).constData(),
                            O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    std::int64_t lastUs = o.value("start_us").toInteger();
    if (rows >= 0) {
        struct stat info {};
        const std::size_t count =
            ::fstat(rows, &info) == 0 ? std::size_t(info.st_size) / sizeof(FrameRow) : 0;
        std::vector<FrameRow> chunk(std::min(count, kRowChunk));
        for (std::size_t first = 0; first < count; first += kRowChunk) {
            const std::size_t n = std::min(kRowChunk, count - first);
            const std::size_t bytes = n * sizeof(FrameRow);
            std::size_t done = 0;
            while (done < bytes) {
                const ssize_t got = ::pread(rows, reinterpret_cast<char*>(chunk.data()) + done,
                                            bytes - done, off_t(first * sizeof(FrameRow) + done));
                if (got < 0 && errno == EINTR)
                    continue;
                if (got <= 0)
                    break;
                done += std::size_t(got);
            }
            const std::size_t whole = done / sizeof(FrameRow);
            for (std::size_t i = 0; i < whole; ++i) {
                Count(chunk[i], chunk[i].lateAnswers);
                lastUs = std::max(lastUs, chunk[i].sentAtUs);
            }
            m_rowsInFile += whole;
            if (whole < n)
                break;
        }
        m_rowFile = rows;
    }
    for (const QJsonValue& value : o.value("link_failures").toArray()) {
        const QJsonObject f = value.toObject();
        m_failures.push_back({Utf8(f.value("reason")), f.value("count").toInt(),
                              TimeOf(f.value("first_us").toInteger()),
                              TimeOf(f.value("last_us").toInteger())});
    }
    m_rowsLeftOut = std::size_t(std::max<qint64>(0, o.value("rows_left_out").toInteger()));
    m_running = false;
    // A run whose window went away before it ended: it ends at its last frame.
    m_completed = o.value("completed").toBool();
    m_end = o.value("end_us").isNull() ? TimeOf(lastUs) : TimeOf(o.value("end_us").toInteger());
    ++m_revision;
    return true;
}

} // namespace kalvor
