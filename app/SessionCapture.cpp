// SPDX-License-Identifier: GPL-3.0-or-later

#include "SessionCapture.h"

#include "PrivateFiles.h"
#include "SafeRead.h"
#include "SaveFile.h"
#include "SessionFiles.h"
#include "TestRun.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kalvor {

namespace {

// The callback writes into the target device handed in by SaveFile and fills why on each failure,
// so the caller's error carries the reason.
bool CopyCapture(const QString& from, const QString& to, QString& error) {
    return SaveFile(to, error, [&from](QIODevice& device, QString& why) {
        // Ours, in a folder of ours; read all the same as any file: regular only, never waited on.
        const int fd = OpenRegularFile(from, why, LinkPolicy::Refuse);
        if (fd < 0)
            return false;
        QFile source;
        // QFile takes over fd (AutoCloseHandle) only once open succeeds; on failure the descriptor
        // is still ours and is closed here.
        if (!source.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            why = source.errorString();
            return false;
        }
        while (!source.atEnd()) {
            // Reads at most 64 KiB (1 << 16) at a time; an empty chunk before atEnd, or a short
            // write to the target, ends the copy as a failure.
            const QByteArray chunk = source.read(1 << 16);
            if (chunk.isEmpty() || device.write(chunk) != chunk.size()) {
                why = device.errorString();
                return false;
            }
        }
        return true;
    });
}

} // namespace

CSessionCapture::CSessionCapture(const QString& sessionLogPath, CTestRun& testRun, QWidget& window)
    : QObject(&window), m_window(window) {
    // The two captures sit side by side, told apart by the lastRun flag (the run's gets ".run"
    // before ".pcapng").
    m_sessionPath = SessionCapturePath(sessionLogPath, false);
    m_runPath = SessionCapturePath(sessionLogPath, true);
    QString why;
    // The text is dropped: if the folder cannot be made, Make below fails and m_makeError reports
    // it.
    MakePrivateFolder(QFileInfo(m_sessionPath).path(), why); // without it: no capture
    // Without the file the window works on, and its log says why once.
    if (!Make(m_session, m_sessionPath))
        m_makeError = QStringLiteral("The capture of the session cannot be made at %1 (%2).")
                          .arg(QDir::toNativeSeparators(m_sessionPath),
                               QString::fromLocal8Bit(std::strerror(errno)));

    // Each run start closes the previous run's capture and makes it anew, so the run capture holds
    // only the latest run; m_hasRun turns false if the new file cannot be made.
    connect(&testRun, &CTestRun::runStarted, this, [this] {
        Release(m_run);
        // The last run's capture of this session, made anew (only a file of ours goes).
        const QByteArray name = QFile::encodeName(m_runPath);
        struct stat st {};
        // Only a regular file owned by this user is unlinked; anything else stays, and Make then
        // fails on it through O_EXCL.
        if (::lstat(name.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
            ::unlink(name.constData());
        m_hasRun = Make(m_run, m_runPath);
    });
    // Only the writer closes at run end; fd stays open until the next run or the destructor, and
    // Both skips the closed writer between runs.
    connect(&testRun, &CTestRun::runEnded, this, [this] { m_run.file.Close(); });
}

CSessionCapture::~CSessionCapture() {
    Release(m_session);
    Release(m_run);
}

bool CSessionCapture::Make(Kept& kept, const QString& path) {
    // A new file (O_EXCL): nothing that stands under the name is opened, followed or waited on.
    kept.fd = ::open(QFile::encodeName(path).constData(),
                     O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (kept.fd < 0)
        return false;
    // Set as soon as the file exists, even if the writer fails below, so its Save entry stays
    // enabled.
    kept.made = true;
    // The writer opens that very file through our descriptor, whatever the name holds by then.
    if (!kept.file.Open(QStringLiteral("/proc/self/fd/%1").arg(kept.fd).toStdString())) {
        // errno is kept across Release because close may change it, and the constructor puts errno
        // into m_makeError.
        const int error = errno;
        Release(kept);
        errno = error;
        return false;
    }
    // Check then records whatever Open already wrote as the first whole size.
    kept.wholeBytes = 0;
    Check(kept);
    // Check may already have closed a writer that failed, so the result is read after it.
    return kept.file.IsOpen();
}

void CSessionCapture::Release(Kept& kept) {
    kept.file.Close();
    if (kept.fd >= 0)
        ::close(kept.fd);
    // With fd at -1 a second Release (the destructor after a failure or a new run) closes nothing
    // twice.
    kept.fd = -1;
}

void CSessionCapture::Check(Kept& kept) {
    if (kept.fd < 0)
        return;
    if (!kept.file.Failed()) {
        if (!kept.file.IsOpen())
            return;
        struct stat st {};
        if (::fstat(kept.fd, &st) == 0)
            kept.wholeBytes = st.st_size;
        return;
    }
    // A packet could not be written whole: the file ends at the packet before it.
    const QString reason = QString::fromStdString(kept.file.Error());
    kept.file.Close();
    // Cuts back to the size after the last whole packet: a 4096-byte file whose next 200-byte
    // packet was half written returns to 4096 bytes. The result is not used; the capture ends
    // either way.
    [[maybe_unused]] const int cut = ::ftruncate(kept.fd, off_t(kept.wholeBytes));
    ::close(kept.fd);
    // With fd at -1 Check returns at once and the writer is closed, so captureFailed comes only
    // once per file.
    kept.fd = -1;
    const bool run = &kept == &m_run;
    emit captureFailed(
        QStringLiteral("The capture of %1 cannot be written to %2 (%3); it ends at "
                       "its last whole packet.")
            .arg(run ? QStringLiteral("the last run") : QStringLiteral("the session"),
                 QDir::toNativeSeparators(run ? m_runPath : m_sessionPath), reason));
}

// Each event goes to each open capture and is checked right after, so a failure is cut back at the
// packet that caused it.
template <typename Write> void CSessionCapture::Both(const Write& write) {
    if (m_session.file.IsOpen()) {
        write(m_session.file);
        Check(m_session);
    }
    if (m_run.file.IsOpen()) {
        write(m_run.file);
        Check(m_run);
    }
}

void CSessionCapture::FillMenu(QMenu& menu) {
    QAction* session = menu.addAction(QStringLiteral("Save &Capture of the Session..."), this,
                                      [this] { AskAndSave(false); });
    // Enabled by the file existing, not by a working writer, so a capture cut back after a failure
    // can still be saved.
    session->setEnabled(m_session.made);
    QAction* run = menu.addAction(QStringLiteral("Save Capture of the &Last Run..."), this,
                                  [this] { AskAndSave(true); });
    run->setEnabled(m_hasRun);
}

bool CSessionCapture::SaveSession(const QString& path, QString& error) const {
    return CopyCapture(m_sessionPath, path, error);
}

bool CSessionCapture::SaveLastRun(const QString& path, QString& error) const {
    if (!m_hasRun) {
        error = QStringLiteral("No test run yet.");
        return false;
    }
    return CopyCapture(m_runPath, path, error);
}

void CSessionCapture::AskAndSave(bool run) {
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString suggested = QDir::home().filePath(
        QStringLiteral("kalvor-%1-%2.pcapng").arg(run ? "run" : "session", stamp));
    const QString path =
        QFileDialog::getSaveFileName(&m_window, QStringLiteral("Save Capture"), suggested,
                                     QStringLiteral("Captures (*.pcapng);;All files (*)"));
    // An empty path means the dialog was cancelled.
    if (path.isEmpty())
        return;
    QString error;
    if (!(run ? SaveLastRun(path, error) : SaveSession(path, error)))
        QMessageBox::warning(&m_window, QStringLiteral("Kalvor"),
                             QStringLiteral("The capture could not be saved.\n%1").arg(error));
}

void CSessionCapture::LinkOpened(const CaptureLink& link, CaptureClock::time_point at) {
    Both([&](CCaptureFile& file) { file.LinkOpened(link, at); });
}

void CSessionCapture::Bytes(const CaptureLink& link, CaptureDirection direction,
                            const std::vector<Byte>& bytes, CaptureClock::time_point at) {
    Both([&](CCaptureFile& file) { file.Bytes(link, direction, bytes, at); });
}

void CSessionCapture::AnswerRead(const CaptureLink& link, const Answer& answer,
                                 CaptureClock::time_point at) {
    Both([&](CCaptureFile& file) { file.AnswerRead(link, answer, at); });
}

void CSessionCapture::LinkClosed(const CaptureLink& link, bool bySign,
                                 CaptureClock::time_point at) {
    Both([&](CCaptureFile& file) { file.LinkClosed(link, bySign, at); });
}

} // namespace kalvor
