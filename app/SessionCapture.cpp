// SPDX-License-Identifier: GPL-3.0-or-later

#include "SessionCapture.h"

#include "PrivateFiles.h"
#include "SaveFile.h"
#include "TestRun.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>

#include <fcntl.h>
#include <unistd.h>

namespace kalvor {

namespace {

// Keeps the newest sessions' captures; the run's capture and this session's stay.
void PruneCaptures(const QString& folder, const QString& keep) {
    QDir dir(folder);
    const QFileInfoList files =
        dir.entryInfoList({QStringLiteral("session-*.pcapng")}, QDir::Files, QDir::Time);
    for (int i = kKeptCaptures; i < files.size(); ++i)
        if (files.at(i).absoluteFilePath() != keep)
            QFile::remove(files.at(i).absoluteFilePath());
}

// A capture file of ours made anew: whatever stands under its name (a link someone left there)
// goes, and the file is made 0600 without following anything.
bool MakeCaptureFile(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    ::unlink(name.constData());
    const int fd =
        ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

bool CopyCapture(const QString& from, const QString& to, QString& error) {
    return SaveFile(to, error, [&from](QIODevice& device, QString& why) {
        QFile source(from);
        if (!source.open(QIODevice::ReadOnly)) {
            why = source.errorString();
            return false;
        }
        while (!source.atEnd()) {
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

CSessionCapture::CSessionCapture(const QString& folder, CTestRun& testRun, QWidget& window)
    : QObject(&window), m_window(window) {
    const QString captures = QDir(folder).filePath(QStringLiteral("captures"));
    QString why;
    MakePrivateFolder(captures, why); // without it the window works on, with no capture
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString pid = QString::number(QCoreApplication::applicationPid());
    m_sessionPath = QDir(captures).filePath(QStringLiteral("session-%1-%2.pcapng").arg(stamp, pid));
    m_runPath = QDir(captures).filePath(QStringLiteral("run-%1.pcapng").arg(pid));
    // Without the file the window works on; the menu says why nothing can be saved.
    if (MakeCaptureFile(m_sessionPath))
        m_session.Open(m_sessionPath.toStdString());
    PruneCaptures(captures, m_sessionPath);

    connect(&testRun, &CTestRun::runStarted, this, [this] {
        m_hasRun = MakeCaptureFile(m_runPath) && m_run.Open(m_runPath.toStdString());
    });
    connect(&testRun, &CTestRun::runEnded, this, [this] { m_run.Close(); });
}

void CSessionCapture::FillMenu(QMenu& menu) {
    QAction* session = menu.addAction(QStringLiteral("Save &Capture of the Session..."), this,
                                      [this] { AskAndSave(false); });
    session->setEnabled(m_session.IsOpen());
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
    if (path.isEmpty())
        return;
    QString error;
    if (!(run ? SaveLastRun(path, error) : SaveSession(path, error)))
        QMessageBox::warning(&m_window, QStringLiteral("Kalvor"),
                             QStringLiteral("The capture could not be saved.\n%1").arg(error));
}

void CSessionCapture::LinkOpened(const CaptureLink& link, CaptureClock::time_point at) {
    m_session.LinkOpened(link, at);
    m_run.LinkOpened(link, at);
}

void CSessionCapture::Bytes(const CaptureLink& link, CaptureDirection direction,
                            const std::vector<Byte>& bytes, CaptureClock::time_point at) {
    m_session.Bytes(link, direction, bytes, at);
    m_run.Bytes(link, direction, bytes, at);
}

void CSessionCapture::AnswerRead(const CaptureLink& link, const Answer& answer,
                                 CaptureClock::time_point at) {
    m_session.AnswerRead(link, answer, at);
    m_run.AnswerRead(link, answer, at);
}

void CSessionCapture::LinkClosed(const CaptureLink& link, bool bySign,
                                 CaptureClock::time_point at) {
    m_session.LinkClosed(link, bySign, at);
    m_run.LinkClosed(link, bySign, at);
}

} // namespace kalvor
