// SPDX-License-Identifier: GPL-3.0-or-later

#include "OwedAnswer.h"

#include "Logging.h"

#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace kalvor {

namespace {

// Every note starts with this line; TakeOwedAnswer drops a note that does not, so a note of
// another layout is never read as a time.
constexpr const char* kNoteHead = "kalvor-owed-answer 1";

std::string RuntimeFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // Only an absolute path is used; an unset, empty or relative XDG_RUNTIME_DIR leads to the
    // fallback folder.
    if (runtime && runtime[0] == '/')
        return std::string(runtime) + "/kalvor";
    return {};
}

std::string FallbackFolder() {
    // One folder per effective user id, for example /tmp/kalvor-1000 for uid 1000, so users never
    // share notes.
    return "/tmp/kalvor-" + std::to_string(::geteuid());
}

// A descriptor of the folder, made 0700 when missing, when it is a folder of the user's own
// that nobody else may write to or look into; -1 otherwise.
int OpenFolderAt(const std::string& path) {
    if (path.empty())
        return -1;
    // An existing folder is accepted here; its owner and mode are checked below, on the opened
    // descriptor.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return -1;
    // O_NOFOLLOW refuses a symbolic link as the last component and O_DIRECTORY anything but a
    // folder; the checks below then apply to the very folder opened.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st {};
    // Any group or other permission bit fails: 0700 passes, 0750 or 0755 is refused.
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 077) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The runtime folder's kalvor folder, or the fallback when there is none or it cannot be used.
class CFolder {
public:
    CFolder() {
        m_fd = OpenFolderAt(RuntimeFolder());
        if (m_fd < 0)
            m_fd = OpenFolderAt(FallbackFolder());
    }
    ~CFolder() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    CFolder(const CFolder&) = delete;
    CFolder& operator=(const CFolder&) = delete;
    int Fd() const { return m_fd; }

private:
    int m_fd = -1;
};

std::string NoteName(dev_t device) {
    // A note is named by the device number, so every path to one device finds the same note: major
    // 4, minor 64 give owed-answer-4-64.
    return "owed-answer-" + std::to_string(major(device)) + '-' + std::to_string(minor(device));
}

// Reads at most `max` bytes of a descriptor, without waiting.
std::string ReadBounded(int fd, long max) {
    std::string data;
    char buffer[256];
    // The size is tested before each read, so the result can pass max by less than one buffer;
    // callers compare the size with their own limit.
    while (long(data.size()) <= max) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero is end of file; any other error, such as EAGAIN on a descriptor opened without
        // waiting, ends the reading.
        if (n <= 0)
            break;
        data.append(buffer, std::size_t(n));
    }
    return data;
}

// This boot's id, so that a note from before a restart (the monotonic clock starts again) is
// not believed. Empty when it cannot be read.
std::string BootId() {
    const int fd = ::open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string id = ReadBounded(fd, 64);
    ::close(fd);
    while (!id.empty() && (id.back() == '\n' || id.back() == ' '))
        id.pop_back();
    // An id over 64 bytes counts as unknown, and an unknown id turns the boot comparison off in
    // TakeOwedAnswer.
    return id.size() <= 64 ? id : std::string();
}

// The value of "key value" among the note's lines; empty when missing.
std::string ValueOf(const std::string& note, const std::string& key) {
    std::size_t at = 0;
    while (at < note.size()) {
        std::size_t end = note.find('\n', at);
        if (end == std::string::npos)
            end = note.size();
        const std::string line = note.substr(at, end - at);
        // The key must be followed by a space, so "bootx 1" is not a value of "boot"; the first
        // matching line wins.
        if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 &&
            line[key.size()] == ' ')
            return line.substr(key.size() + 1);
        at = end + 1;
    }
    return {};
}

std::optional<long long> WholeNumber(const std::string& text) {
    // Only plain digits: a sign, a space or any other character, empty text or more than 19 digits
    // gives nothing.
    if (text.empty() || text.size() > 19)
        return std::nullopt;
    long long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

std::string ForTheEye(const QString& path) {
    std::string text = QFile::encodeName(path).toStdString();
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    // At most 200 bytes keeps the note within kOwedNoteMaxBytes: 21 for the head, 208 for the
    // device line, 70 for a 64-byte boot id and 29 for until-ns make 328 of 512.
    return text.substr(0, 200);
}

bool WriteAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += std::size_t(n);
    }
    return true;
}

} // namespace

QString OwedAnswerFolder() {
    const std::string runtime = RuntimeFolder();
    // The runtime folder is checked (and made when missing) first; the fallback path is returned
    // without being checked.
    const int fd = OpenFolderAt(runtime);
    if (fd >= 0) {
        ::close(fd);
        return QFile::decodeName(QByteArray::fromStdString(runtime));
    }
    return QFile::decodeName(QByteArray::fromStdString(FallbackFolder()));
}

bool LeaveOwedAnswer(dev_t device, const QString& path, OwedClock::time_point until, QString* why) {
    const auto fail = [why, &path](const char* text) {
        if (why)
            *why = QString::fromLatin1(text);
        qCWarning(lcSerial, "owed answer of %s not noted: %s", qUtf8Printable(path), text);
        return false;
    };
    const CFolder folder;
    if (folder.Fd() < 0)
        return fail("no private folder for it");
    const long long ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(until.time_since_epoch()).count();
    // WholeNumber takes no sign, so a negative time could never be read back.
    if (ns < 0)
        return fail("a time before the clock's start");
    const std::string note = std::string(kNoteHead) + "\ndevice " + ForTheEye(path) + "\nboot " +
                             BootId() + "\nuntil-ns " + std::to_string(ns) + "\n";
    const std::string name = NoteName(device);
    // The temporary name carries the process id, so two processes noting the same device never
    // write to one file.
    const std::string fresh = name + '.' + std::to_string(::getpid()) + ".new";
    ::unlinkat(folder.Fd(), fresh.c_str(), 0); // one left by a process of the same id
    // O_EXCL with O_NOFOLLOW fails rather than write through anything already under that name.
    const int fd = ::openat(folder.Fd(), fresh.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail("it could not be made");
    const bool written = WriteAll(fd, note);
    const bool closed = ::close(fd) == 0;
    // The rename replaces an earlier note in one step, so a reader sees a whole old or a whole new
    // note; on any failure the temporary file is removed.
    if (!written || !closed ||
        ::renameat(folder.Fd(), fresh.c_str(), folder.Fd(), name.c_str()) != 0) {
        ::unlinkat(folder.Fd(), fresh.c_str(), 0);
        return fail("it could not be written");
    }
    qCDebug(lcSerial, "%s: an answer may come until %lld ns, noted for the next process",
            qUtf8Printable(path), ns);
    return true;
}

void ForgetOwedAnswer(dev_t device) {
    const CFolder folder;
    if (folder.Fd() >= 0)
        ::unlinkat(folder.Fd(), NoteName(device).c_str(), 0);
}

std::optional<OwedClock::time_point> TakeOwedAnswer(dev_t device) {
    const CFolder folder;
    if (folder.Fd() < 0)
        return std::nullopt;
    const std::string name = NoteName(device);
    // Looked at before it is opened, never through a link; only a small regular file of ours.
    struct stat st {};
    if (::fstatat(folder.Fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_size > kOwedNoteMaxBytes)
        return std::nullopt;
    const int fd = ::openat(folder.Fd(), name.c_str(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat opened {};
    std::string note;
    // Checked again on the opened descriptor, as the entry may have been replaced after fstatat;
    // only a regular file of this user is read.
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_uid == ::geteuid())
        note = ReadBounded(fd, kOwedNoteMaxBytes);
    ::close(fd);
    ::unlinkat(folder.Fd(), name.c_str(), 0);

    if (long(note.size()) > kOwedNoteMaxBytes || note.rfind(kNoteHead, 0) != 0)
        return std::nullopt;
    const std::string boot = ValueOf(note, "boot");
    const std::string thisBoot = BootId();
    // Compared only when both ids are known; a note without one, or an unreadable boot id here,
    // still passes.
    if (!boot.empty() && !thisBoot.empty() && boot != thisBoot)
        return std::nullopt;
    const std::optional<long long> ns = WholeNumber(ValueOf(note, "until-ns"));
    if (!ns)
        return std::nullopt;
    const OwedClock::time_point until{
        std::chrono::duration_cast<OwedClock::duration>(std::chrono::nanoseconds(*ns))};
    const OwedClock::time_point now = OwedClock::now();
    // A time already past, or more than kOwedNoteMaxWait ahead, is not believed: with now at 0,
    // until at 12 s gives nothing and 3 s is kept.
    if (until <= now || until - now > kOwedNoteMaxWait)
        return std::nullopt;
    return until;
}

} // namespace kalvor
