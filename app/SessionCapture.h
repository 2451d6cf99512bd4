// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "CaptureFile.h"

#include <QObject>
#include <QString>

class QMenu;
class QWidget;

// What the window's links carried, kept as captures while the window runs: one of the whole
// session and one of the last test run, written as they go into the log folder's "captures"
// folder, named after the session's log and kept and removed with it. Save Capture copies one
// out for Wireshark.
//
// A capture file is made new (never through a link, never one that stood there) and ends at
// its last whole packet: when a packet cannot be written (a full disk), the file is cut back to
// the packets before it, the capture stops, and captureFailed says so once.
namespace kalvor {

class CTestRun;

class CSessionCapture : public QObject, public ICaptureTap {
    Q_OBJECT
public:
    // sessionLogPath: the session's log (its captures are named after it, in the "captures"
    // folder beside it).
    CSessionCapture(const QString& sessionLogPath, CTestRun& testRun, QWidget& window);
    ~CSessionCapture() override;

    // Save Capture of the Session, Save Capture of the Last Run.
    void FillMenu(QMenu& menu);
    // Copies the session's (or the last run's) capture to the path. False with the reason.
    bool SaveSession(const QString& path, QString& error) const;
    bool SaveLastRun(const QString& path, QString& error) const;
    QString SessionPath() const { return m_sessionPath; }
    QString RunPath() const { return m_runPath; }
    bool HasRun() const { return m_hasRun; }
    // Why the session's capture could not be made; empty when it was.
    QString MakeError() const { return m_makeError; }

    void LinkOpened(const CaptureLink& link, CaptureClock::time_point at) override;
    void Bytes(const CaptureLink& link, CaptureDirection direction, const std::vector<Byte>& bytes,
               CaptureClock::time_point at) override;
    void AnswerRead(const CaptureLink& link, const Answer& answer,
                    CaptureClock::time_point at) override;
    void LinkClosed(const CaptureLink& link, bool bySign, CaptureClock::time_point at) override;

signals:
    // "The capture ... cannot be written: ...", once per capture file.
    void captureFailed(const QString& text);

private:
    // A capture file and what of it is whole.
    struct Kept {
        CCaptureFile file;
        int fd = -1;           // our own descriptor of the file, to cut it back
        qint64 wholeBytes = 0; // the file up to its last whole packet
        bool made = false;     // the file exists (it can be saved even after a failure)
    };
    void AskAndSave(bool run);
    bool Make(Kept& kept, const QString& path);
    void Release(Kept& kept);
    // After each packet: notes the whole size, or cuts a failed file back and says so.
    void Check(Kept& kept);
    template <typename Write> void Both(const Write& write);

    QWidget& m_window;
    QString m_sessionPath;
    QString m_runPath;
    Kept m_session;
    Kept m_run;
    bool m_hasRun = false;
    QString m_makeError;
};

} // namespace kalvor
