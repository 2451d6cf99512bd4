// SPDX-License-Identifier: GPL-3.0-or-later

#include "LogStore.h"

#include "LogTime.h"
#include "SessionFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QIODevice>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kalvor {

namespace {

// Every stored line ends in CR LF, whatever its line break was in the entry.
const QByteArray kCrLf = QByteArrayLiteral("\r\n");

QString ErrnoText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// A byte pattern looked for in raw log bytes, ASCII letters folded when case does not matter
// (Boyer-Moore-Horspool over the folded bytes).
class CBytePattern {
public:
    // The fold table maps A to Z to lowercase by setting bit 0x20 when folding; every other byte
    // maps to itself. The skip table gives, for each byte, its distance from its last place before
    // the needle's end, or the needle length. For example, "abc" gives a 2, b 1 and all others 3.
    CBytePattern(const QByteArray& needle, bool foldCase) {
        for (int c = 0; c < 256; ++c)
            m_fold[std::size_t(c)] = (foldCase && c >= 'A' && c <= 'Z') ? char(c | 0x20) : char(c);
        m_needle.reserve(needle.size());
        for (const char c : needle)
            m_needle += m_fold[std::uint8_t(c)];
        const auto m = std::size_t(m_needle.size());
        m_skip.fill(m);
        for (std::size_t i = 0; i + 1 < m; ++i)
            m_skip[std::uint8_t(m_needle[qsizetype(i)])] = m - 1 - i;
    }

    bool FoundIn(const QByteArray& data) const {
        const auto m = std::size_t(m_needle.size());
        const auto n = std::size_t(data.size());
        // An empty needle is found in anything; one longer than the data never is.
        if (m == 0 || m > n)
            return m == 0;
        const char* d = data.constData();
        const char* p = m_needle.constData();
        // Compares the window from its last byte backwards; on a mismatch the window moves by the
        // skip of its folded last byte.
        for (std::size_t i = 0; i + m <= n;) {
            std::size_t j = m - 1;
            while (m_fold[std::uint8_t(d[i + j])] == p[j]) {
                if (j == 0)
                    return true;
                --j;
            }
            i += m_skip[std::uint8_t(m_fold[std::uint8_t(d[i + m - 1])])];
        }
        return false;
    }

private:
    std::array<char, 256> m_fold{};
    std::array<std::size_t, 256> m_skip{};
    QByteArray m_needle;
};

bool IsAscii(const QString& text) {
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

// Where the next line of `data` starts and where its text ends, from `start`: at a line feed
// (a carriage return before it is not part of the text), after kMaxLineBytes bytes without
// one, or at the end of the data.
struct LineSpan {
    qint64 textEnd = 0;
    qint64 next = 0;
};

// For example, "ab\r\ncd" read from 0 gives textEnd 2 and next 4. With no line feed within
// kMaxLineBytes, or before the end of the data, the line ends at that limit.
LineSpan NextLine(const char* data, qint64 size, qint64 start) {
    const qint64 limit = std::min(size, start + CFileLines::kMaxLineBytes);
    const auto* lf = static_cast<const char*>(std::memchr(data + start, '\n', limit - start));
    if (lf != nullptr) {
        qint64 end = lf - data;
        const qint64 next = end + 1;
        if (end > start && data[end - 1] == '\r')
            --end;
        return {end, next};
    }
    return {limit, limit};
}

} // namespace

// Each CR, LF or CR LF ends a line, so "a\r\nb\n" gives "a", "b" and "". An empty entry gives one
// empty line. Longer pieces are cut every kMaxLineChars characters, one earlier when a cut would
// split a surrogate pair.
QStringList SplitEntryLines(const QString& entry) {
    QStringList lines;
    const auto push = [&](qsizetype from, qsizetype to) {
        while (to - from > kMaxLineChars) {
            qsizetype cut = from + kMaxLineChars;
            if (entry.at(cut - 1).isHighSurrogate())
                --cut;
            lines << entry.mid(from, cut - from);
            from = cut;
        }
        lines << entry.mid(from, to - from);
    };
    qsizetype start = 0;
    for (qsizetype i = 0; i < entry.size(); ++i) {
        const QChar c = entry.at(i);
        if (c != QLatin1Char('\r') && c != QLatin1Char('\n'))
            continue;
        push(start, i);
        if (c == QLatin1Char('\r') && i + 1 < entry.size() && entry.at(i + 1) == QLatin1Char('\n'))
            ++i;
        start = i + 1;
    }
    push(start, entry.size());
    return lines;
}

// ---- Lines in memory ----

QString CMemoryLines::Line(qint64 row) {
    // Rows out of range give an empty string.
    if (row < 0 || row >= LineCount())
        return {};
    return m_lines[std::size_t(row)];
}

qint64 CMemoryLines::Find(const QString& text, qint64 from, qint64 to, Qt::CaseSensitivity cs) {
    const qint64 count = LineCount();
    if (count == 0 || text.isEmpty())
        return -1;
    // Both ends are clamped to existing rows and both are searched; to below from searches
    // backwards.
    from = std::clamp<qint64>(from, 0, count - 1);
    to = std::clamp<qint64>(to, 0, count - 1);
    const qint64 step = to >= from ? 1 : -1;
    for (qint64 row = from;; row += step) {
        if (m_lines[std::size_t(row)].contains(text, cs))
            return row;
        if (row == to)
            return -1;
    }
}

bool CMemoryLines::WriteAll(QIODevice& out, QString& error) {
    for (const QString& line : m_lines) {
        // Each line is written as UTF-8 followed by CR LF; the first failed write stops and
        // reports the device's error.
        if (out.write(line.toUtf8()) < 0 || out.write(kCrLf) < 0) {
            error = out.errorString();
            return false;
        }
    }
    return true;
}

void CMemoryLines::AppendEntry(const QStringList& lines) {
    for (const QString& line : lines)
        m_lines.push_back(line);
    // Line counts per entry let the bound drop whole entries and let AttachSession replay them.
    m_linesPerEntry.push_back(int(lines.size()));
}

std::size_t CMemoryLines::EntriesToDrop() const {
    const std::size_t count = m_linesPerEntry.size();
    // For example, with a bound of 1000 and a chunk of 100: 1099 entries drop nothing, 1100 drop
    // 100, and after lowering the bound to 500, 1100 drop 600.
    if (count < m_entryBound + m_dropChunk)
        return 0;
    // Normally one chunk; more when the bound was lowered.
    return std::max(m_dropChunk, count - m_entryBound);
}

qint64 CMemoryLines::LinesOfOldest(std::size_t entries) const {
    entries = std::min(entries, m_linesPerEntry.size());
    qint64 lines = 0;
    for (std::size_t i = 0; i < entries; ++i)
        lines += m_linesPerEntry[i];
    return lines;
}

void CMemoryLines::DropOldest(std::size_t entries) {
    entries = std::min(entries, m_linesPerEntry.size());
    const qint64 lines = LinesOfOldest(entries);
    m_lines.erase(m_lines.begin(), m_lines.begin() + std::ptrdiff_t(lines));
    m_linesPerEntry.erase(m_linesPerEntry.begin(),
                          m_linesPerEntry.begin() + std::ptrdiff_t(entries));
    // m_dropped counts entries, not lines.
    m_dropped += entries;
}

void CMemoryLines::SetEntryBound(std::size_t bound, std::size_t dropChunk) {
    m_entryBound = std::max<std::size_t>(bound, 1);
    m_dropChunk = std::max<std::size_t>(dropChunk, 1);
}

// ---- A log file read through its index ----

CFileLines::~CFileLines() {
    if (m_fd >= 0)
        ::close(m_fd);
}

bool CFileLines::Open(const QString& path, QString& error) {
    m_path = path;
    // Never blocked by a FIFO, never through a link: a log is a regular file of our folder.
    m_fd = ::open(QFile::encodeName(path).constData(),
                  O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY);
    if (m_fd < 0) {
        error = ErrnoText(errno);
        return false;
    }
    struct stat info {};
    // On failure the descriptor stays open; the destructor closes it.
    if (::fstat(m_fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        error = QStringLiteral("not a regular file");
        return false;
    }
    const qint64 size = info.st_size;

    // Index: one block every kBlockLines lines, or at the first line start past kBlockBytes.
    m_blocks = {Block{0, 0}};
    m_lines = 0;
    int blockLines = 0;
    qint64 lineStart = 0;
    while (lineStart < size) {
        // A window always holds the whole of its first line, or kMaxLineBytes of it.
        const QByteArray window = CFileLines::ReadBytes(
            lineStart, std::min(size - lineStart, kBlockBytes + kMaxLineBytes));
        const qint64 n = window.size();
        const bool atEnd = lineStart + n >= size;
        qint64 pos = 0;
        while (pos < n) {
            const LineSpan span = NextLine(window.constData(), n, pos);
            // A line cut short by the end of the window, with no line feed, at less than
            // kMaxLineBytes and before the end of the file, is not counted.
            const bool complete =
                atEnd || window.at(span.next - 1) == '\n' || span.next - pos == kMaxLineBytes;
            if (!complete)
                break; // read again from its start in the next window
            pos = span.next;
            ++m_lines;
            ++blockLines;
            const qint64 next = lineStart + pos;
            // A block only starts at a line start before the end of the file, so no block starts
            // at the file's end.
            if (next < size &&
                (blockLines >= kBlockLines || next - m_blocks.back().offset >= kBlockBytes)) {
                m_blocks.push_back(Block{next, m_lines});
                blockLines = 0;
            }
        }
        // Nothing was consumed, which happens when ReadBytes came back empty; failing here keeps
        // the loop from running forever.
        if (pos == 0) {
            error = ErrnoText(errno ? errno : EIO);
            return false;
        }
        lineStart += pos;
    }
    m_end = size;
    return true;
}

// pread is retried after EINTR and stops at end of file or an error; the result is cut to what was
// read, so callers tell a short read by its size.
QByteArray CFileLines::ReadBytes(qint64 offset, qint64 length) const {
    QByteArray bytes;
    if (m_fd < 0 || length <= 0)
        return bytes;
    bytes.resize(length);
    qint64 done = 0;
    while (done < length) {
        const ssize_t n =
            ::pread(m_fd, bytes.data() + done, std::size_t(length - done), off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    bytes.truncate(done);
    return bytes;
}

std::size_t CFileLines::BlockOfRow(qint64 row) const {
    // upper_bound finds the first block starting after row, and the one before it holds the row.
    // For example, with blocks starting at rows 0, 1000 and 2000, row 1500 is in block 1.
    const auto it = std::upper_bound(m_blocks.begin(), m_blocks.end(), row,
                                     [](qint64 r, const Block& b) { return r < b.firstRow; });
    return std::size_t(std::max<std::ptrdiff_t>(0, (it - m_blocks.begin()) - 1));
}

qint64 CFileLines::BlockEnd(std::size_t block) const {
    return block + 1 < m_blocks.size() ? m_blocks[block + 1].offset : m_end;
}

// Each line costs its length plus 8. The oldest blocks go first, but at least two always stay,
// even when they are larger than kCacheChars.
void CFileLines::CacheBlock(std::size_t block, std::vector<QString> lines) {
    qint64 chars = 0;
    for (const QString& line : lines)
        chars += line.size() + 8; // with a little for the string itself
    m_cache.push_front(CachedBlock{block, std::move(lines), chars});
    m_cachedChars += chars;
    while (m_cache.size() > 2 && m_cachedChars > kCacheChars) {
        m_cachedChars -= m_cache.back().chars;
        m_cache.pop_back();
    }
}

const std::vector<QString>& CFileLines::BlockLines(std::size_t block) {
    for (auto it = m_cache.begin(); it != m_cache.end(); ++it) {
        if (it->block == block) {
            // A hit moves the block to the front, so the least recently used blocks are evicted
            // first.
            if (it != m_cache.begin())
                m_cache.splice(m_cache.begin(), m_cache, it);
            return m_cache.front().lines;
        }
    }
    const qint64 offset = m_blocks[block].offset;
    const QByteArray bytes = ReadBytes(offset, BlockEnd(block) - offset);
    const qint64 rows = (block + 1 < m_blocks.size() ? m_blocks[block + 1].firstRow : m_lines) -
                        m_blocks[block].firstRow;
    std::vector<QString> lines;
    lines.reserve(std::size_t(rows));
    qint64 pos = 0;
    // Decodes at most the number of rows the index gives the block, so extra bytes do not add
    // lines.
    while (pos < bytes.size() && qint64(lines.size()) < rows) {
        const LineSpan span = NextLine(bytes.constData(), bytes.size(), pos);
        lines.push_back(QString::fromUtf8(bytes.constData() + pos, span.textEnd - pos));
        pos = span.next;
    }
    lines.resize(std::size_t(rows)); // a short read leaves the rest empty
    CacheBlock(block, std::move(lines));
    return m_cache.front().lines;
}

QString CFileLines::Line(qint64 row) {
    if (row < 0 || row >= m_lines)
        return {};
    const std::size_t block = BlockOfRow(row);
    const std::size_t index = std::size_t(row - m_blocks[block].firstRow);
    // A block that LiveBlock returns is used as it is, without reading or caching bytes.
    if (const std::vector<QString>* live = LiveBlock(block))
        return index < live->size() ? (*live)[index] : QString();
    const std::vector<QString>& lines = BlockLines(block);
    return index < lines.size() ? lines[index] : QString();
}

qint64 CFileLines::Find(const QString& text, qint64 from, qint64 to, Qt::CaseSensitivity cs) {
    if (m_lines == 0 || text.isEmpty())
        return -1;
    from = std::clamp<qint64>(from, 0, m_lines - 1);
    to = std::clamp<qint64>(to, 0, m_lines - 1);
    const bool forward = to >= from;
    const qint64 step = forward ? 1 : -1;
    // Blocks whose bytes do not hold the text are passed over without decoding them. Only an
    // ASCII text is looked for in the bytes; any other is compared line by line.
    const bool prefilter = IsAscii(text);
    // Only used when prefilter holds; for ASCII text, toLatin1 keeps every byte.
    const CBytePattern pattern(text.toLatin1(), cs == Qt::CaseInsensitive);

    const std::size_t firstBlock = BlockOfRow(from);
    const std::size_t lastBlock = BlockOfRow(to);
    // Walks block by block in the search direction; lastBlock is always reached, so a backward
    // walk stops before going below block 0.
    for (std::size_t block = firstBlock;; block = forward ? block + 1 : block - 1) {
        const std::vector<QString>* lines = LiveBlock(block);
        if (lines == nullptr) {
            const qint64 offset = m_blocks[block].offset;
            // Byte matches are still checked line by line, so the prefilter only saves work and
            // never decides a hit.
            if (prefilter && !pattern.FoundIn(ReadBytes(offset, BlockEnd(block) - offset))) {
                if (block == lastBlock)
                    return -1;
                continue;
            }
            lines = &BlockLines(block);
        }
        const qint64 first = m_blocks[block].firstRow;
        const qint64 rows = qint64(lines->size());
        // The first block starts at from and the last stops at to; blocks between are searched
        // whole, first to last row going forward and last to first going back.
        qint64 row = block == firstBlock ? from : (forward ? first : first + rows - 1);
        const qint64 stop = block == lastBlock ? to : (forward ? first + rows - 1 : first);
        for (;; row += step) {
            const qint64 index = row - first;
            // The index check keeps rows outside the block's lines from being read.
            if (index >= 0 && index < rows && (*lines)[std::size_t(index)].contains(text, cs))
                return row;
            if (row == stop)
                break;
        }
        if (block == lastBlock)
            return -1;
    }
}

bool CFileLines::WriteAll(QIODevice& out, QString& error) {
    constexpr qint64 kChunk = 4 << 20;
    // Raw bytes are copied in 4 MiB chunks up to m_end, CR LF endings and all, without decoding.
    for (qint64 offset = 0; offset < m_end; offset += kChunk) {
        const qint64 length = std::min(kChunk, m_end - offset);
        const QByteArray bytes = ReadBytes(offset, length);
        // A short read is an error, with errno or EIO as its reason.
        if (bytes.size() != length) {
            error = QStringLiteral("%1: %2").arg(m_path, ErrnoText(errno ? errno : EIO));
            return false;
        }
        if (out.write(bytes) != length) {
            error = out.errorString();
            return false;
        }
    }
    return true;
}

// ---- The file of the running session ----

CSessionLines::CSessionLines(int fd, const QString& path, const QString& finalPath)
    : m_finalPath(finalPath) {
    m_fd = fd;
    m_path = path;
    // The file starts with one block at offset 0 and row 0; lines are indexed as they are
    // appended.
    m_blocks = {Block{0, 0}};
}

CSessionLines::~CSessionLines() {
    Close();
    // The base class closes the descriptor, which lets go of the file's lock.
}

void CSessionLines::Close() {
    if (m_closed || m_fd < 0)
        return;
    // Flushed before m_closed is set, because Flush does nothing once closed.
    Flush();
    m_closed = true;
    const QByteArray path = QFile::encodeName(m_path);
    if (m_holding && !m_pending.isEmpty()) {
        // What could not be written is said in a last line. When even that does not fit, the
        // file's last lines make room for it (they are counted among those not written).
        qsizetype held = m_pending.count('\n');
        // Each failed try cuts the file back to its last whole line, counts it as not written and
        // tries again, for at most 16 tries or until the file is empty.
        for (int attempt = 0; attempt < 16; ++attempt) {
            const QByteArray last =
                QByteArray::fromStdString(LogTimeStamp()) +
                " - !Error : The activity log file ends here: " + m_error.toUtf8() + ". The last " +
                QByteArray::number(held) + " lines of the session could not be written to it.\r\n";
            if (::pwrite(m_fd, last.constData(), std::size_t(last.size()), off_t(m_written)) ==
                ssize_t(last.size())) {
                m_written += last.size();
                break;
            }
            Truncate(m_written);
            if (m_written == 0)
                break;
            // The start of the file's last line.
            const qint64 from = std::max<qint64>(0, m_written - 2 - kMaxLineBytes);
            const QByteArray tail = CFileLines::ReadBytes(from, m_written - 1 - from);
            const qsizetype lf = tail.lastIndexOf('\n');
            m_written = lf < 0 ? from : from + lf + 1;
            Truncate(m_written);
            ++held;
        }
    }
    // A file with nothing written, or one marked for removal and with no exchange in its summary,
    // is deleted instead of kept.
    if (m_written == 0 || (m_removeIfNoExchange && !m_scan.Summary().exchange)) {
        ::unlink(path.constData());
        return;
    }
    if (m_finalPath.isEmpty())
        return;
    // Only a successful rename gets a summary file; otherwise the file stays under its working
    // path.
    if (::rename(path.constData(), QFile::encodeName(m_finalPath).constData()) == 0) {
        m_path = m_finalPath;
        WriteSummaryFile(m_path, m_written, m_scan.Summary());
    }
}

void CSessionLines::AppendEntry(const QStringList& lines) {
    for (const QString& line : lines)
        AppendLine(line);
    ++m_entries;
    m_recentEntryLines.push_back(int(lines.size()));
    // Only the line counts of the last m_keepRecent entries are kept, which is what
    // FallBackToMemory reads back.
    while (m_recentEntryLines.size() > m_keepRecent)
        m_recentEntryLines.pop_front();
}

void CSessionLines::KeepRecentEntries(std::size_t keep) {
    m_keepRecent = keep;
    while (m_recentEntryLines.size() > m_keepRecent)
        m_recentEntryLines.pop_front();
}

void CSessionLines::AppendLine(const QString& line) {
    // Checked before the line is added, so a full tail closes its block. The tail's decoded lines
    // go straight into the cache, and the new block starts at the current end.
    if (m_tailLines >= kBlockLines || m_end - m_blocks.back().offset >= kBlockBytes) {
        CacheBlock(m_blocks.size() - 1, std::move(m_tail));
        m_tail = {};
        m_tailLines = 0;
        m_blocks.push_back(Block{m_end, m_lines});
    }
    const QByteArray bytes = line.toUtf8();
    // The scan sees each line's bytes without the CR LF.
    m_scan.Add(bytes);
    m_pending += bytes;
    m_pending += kCrLf;
    // m_end counts written and pending bytes alike, so block offsets hold as if everything had
    // been written.
    m_end += bytes.size() + kCrLf.size();
    m_tail.push_back(line);
    ++m_tailLines;
    ++m_lines;
}

void CSessionLines::Truncate(qint64 size) {
    // Lines past it were not all written; a file that cannot even be cut keeps them torn.
    [[maybe_unused]] const int result = ::ftruncate(m_fd, off_t(size));
}

void CSessionLines::Hold(const QString& error) {
    m_holding = true;
    m_error = error;
}

// A failed fstat counts as still there. Otherwise the file has gone when it has no links left, its
// path is missing, or the path names another inode or device; any other lstat error counts as
// still there.
bool CSessionLines::StillThere() {
    struct stat own {};
    struct stat named {};
    if (::fstat(m_fd, &own) != 0)
        return true; // cannot tell: go on writing
    const bool gone =
        own.st_nlink == 0 || (::lstat(QFile::encodeName(m_path).constData(), &named) != 0
                                  ? errno == ENOENT
                                  : named.st_ino != own.st_ino || named.st_dev != own.st_dev);
    // A file that has gone is made again at once.
    return !gone || Rebuild();
}

bool CSessionLines::Rebuild() {
    const QByteArray path = QFile::encodeName(m_path);
    // The folder may have gone with it; it is made again as it was first made.
    QString error;
    QString warning;
    if (!MakePrivateFolder(QFileInfo(m_path).path(), error, warning)) {
        Hold(error);
        return false;
    }
    const int fd =
        ::open(path.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        Hold(QStringLiteral("%1: %2").arg(m_path, ErrnoText(errno)));
        return false;
    }
    // The old file is still open here: everything it had goes into the new one.
    constexpr qint64 kChunk = 1 << 20;
    QByteArray chunk;
    // Only the written bytes are copied from the old descriptor; the pending ones are written by
    // the Flush that follows.
    for (qint64 offset = 0; offset < m_written; offset += kChunk) {
        chunk = CFileLines::ReadBytes(offset, std::min(kChunk, m_written - offset));
        qsizetype done = 0;
        // An empty chunk means the old file could not be read, and it counts as EIO.
        int failure = chunk.isEmpty() ? EIO : 0;
        while (failure == 0 && done < chunk.size()) {
            const ssize_t n = ::pwrite(fd, chunk.constData() + done,
                                       std::size_t(chunk.size() - done), off_t(offset + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                failure = n < 0 ? errno : ENOSPC;
            else
                done += n;
        }
        if (failure != 0) {
            ::close(fd);
            ::unlink(path.constData());
            Hold(ErrnoText(failure));
            return false;
        }
    }
    ::flock(fd, LOCK_EX | LOCK_NB);
    ::close(m_fd);
    m_fd = fd;
    m_rebuilt = true;
    return true;
}

bool CSessionLines::Flush() {
    if (m_closed || m_fd < 0)
        return false;
    // When the file has gone and cannot be rebuilt, Rebuild has already set the holding state and
    // its reason.
    if (!StillThere())
        return false;
    qsizetype done = 0;
    int failure = 0;
    while (done < m_pending.size()) {
        const ssize_t n = ::pwrite(m_fd, m_pending.constData() + done,
                                   std::size_t(m_pending.size() - done), off_t(m_written + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            failure = n < 0 ? errno : ENOSPC;
            break;
        }
        done += n;
    }
    if (failure != 0) {
        // The file ends at its last whole line; the rest waits in memory.
        const qsizetype whole = done > 0 ? m_pending.lastIndexOf('\n', done - 1) + 1 : 0;
        if (whole < done)
            Truncate(m_written + whole);
        done = whole;
    }
    m_written += done;
    m_pending.remove(0, done);
    if (failure != 0) {
        Hold(ErrnoText(failure));
        return false;
    }
    // Holding ends only when every pending byte has been written.
    m_holding = false;
    return true;
}

QByteArray CSessionLines::ReadBytes(qint64 offset, qint64 length) const {
    QByteArray bytes;
    // Bytes below m_written come from the file and the rest from the pending bytes. For example,
    // with 100 written and 20 pending, reading 30 from 90 takes 10 from the file and 20 from
    // memory.
    if (offset < m_written)
        bytes = CFileLines::ReadBytes(offset, std::min(length, m_written - offset));
    const qint64 from = offset + bytes.size();
    const qint64 end = offset + length;
    if (from >= m_written && from < end) // the rest waits in memory
        bytes += m_pending.mid(from - m_written, end - from);
    return bytes;
}

const std::vector<QString>* CSessionLines::LiveBlock(std::size_t block) const {
    // The last block is the tail still held as strings; every other block is read from the bytes.
    return block + 1 == m_blocks.size() ? &m_tail : nullptr;
}

} // namespace kalvor
