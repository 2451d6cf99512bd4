// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "CaptureFile.h"

#include <QObject>
#include <QString>

class QMenu;
class QWidget;

// What the window's links carried, kept as captures while the window runs: one of the whole
// session and one of the last test run, written as they go into the log folder's "captures"
// folder (the last kKeptCaptures sessions are kept). Save Capture copies one out for Wireshark.
namespace kalvor {

class CTestRun;

inline constexpr int kKeptCaptures = 20;

class CSessionCapture : public QObject, public ICaptureTap {
    Q_OBJECT
public:
    // folder: the log folder; the captures go in its "captures" folder.
    CSessionCapture(const QString& folder, CTestRun& testRun, QWidget& window);

    // Save Capture of the Session, Save Capture of the Last Run.
    void FillMenu(QMenu& menu);
    // Copies the session's (or the last run's) capture to the path. False with the reason.
    bool SaveSession(const QString& path, QString& error) const;
    bool SaveLastRun(const QString& path, QString& error) const;
    QString SessionPath() const { return m_sessionPath; }
    QString RunPath() const { return m_runPath; }
    bool HasRun() const { return m_hasRun; }

    void LinkOpened(const CaptureLink& link, CaptureClock::time_point at) override;
    void Bytes(const CaptureLink& link, CaptureDirection direction, const std::vector<Byte>& bytes,
               CaptureClock::time_point at) override;
    void AnswerRead(const CaptureLink& link, const Answer& answer,
                    CaptureClock::time_point at) override;
    void LinkClosed(const CaptureLink& link, bool bySign, CaptureClock::time_point at) override;

private:
    void AskAndSave(bool run);

    QWidget& m_window;
    QString m_sessionPath;
    QString m_runPath;
    CCaptureFile m_session;
    CCaptureFile m_run;
    bool m_hasRun = false;
};

} // namespace kalvor
