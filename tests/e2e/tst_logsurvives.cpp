// SPDX-License-Identifier: GPL-3.0-or-later

// A real Kalvor process during a loop test, killed with SIGKILL, and another ended with Escape:
// each leaves its session's log with every entry up to the last second; Previous logs marks the
// killed one and opens both.
#include "ActivityLog.h"
#include "DisplaySim.h"
#include "KalvorDlg.h"
#include "PreviousLogsDlg.h"
#include "SessionFiles.h"
#include "WindowTools.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

using namespace kalvor;
using kalvor::sim::CDisplaySim;

namespace {

const QRegularExpression
    kEntry(QStringLiteral("^\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} - (.*)$"));

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct LoggedRun {
    int frames = 0;         // "Loop : frame to send" entries
    bool wellFormed = true; // every line an entry, every step complete but perhaps the last
    QString last;           // text of the last entry
};

// Reads a session's log of a loop test over UDP to the given port.
LoggedRun ReadRun(const QByteArray& bytes, quint16 port) {
    LoggedRun run;
    QStringList lines = QString::fromUtf8(bytes).split(QStringLiteral("\r\n"));
    if (lines.isEmpty() || !lines.last().isEmpty()) { // a torn last line
        run.wellFormed = false;
        return run;
    }
    lines.removeLast();
    QStringList texts;
    for (const QString& line : lines) {
        const QRegularExpressionMatch match = kEntry.match(line);
        if (!match.hasMatch()) {
            run.wellFormed = false;
            return run;
        }
        texts << match.captured(1);
    }
    const QString vers = QStringLiteral("UDP vers 127.0.0.1:%1").arg(port);
    run.wellFormed = texts.size() >= 2 && texts.at(0) == QLatin1String("Kalvor - Version 6.4") &&
                     texts.at(1) == QLatin1String("Start loop test - Delay 10 ms");
    for (qsizetype i = 2; i < texts.size(); i += 3) {
        run.wellFormed =
            run.wellFormed &&
            texts.at(i) == QLatin1String("Loop : frame to send <STX>00TEST<CR><ETX>[x1A]");
        ++run.frames;
        if (i + 1 < texts.size())
            run.wellFormed = run.wellFormed && texts.at(i + 1) == vers;
        if (i + 2 < texts.size())
            run.wellFormed = run.wellFormed && texts.at(i + 2) == QLatin1String("Socket : ACK");
    }
    run.last = texts.isEmpty() ? QString() : texts.last();
    return run;
}

} // namespace

class TstLogSurvives : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void killedDuringARun();
    void endedWithEscape();
    void previousLogsMarksTheKilledOneAndOpensBoth();

private:
    void Start(QProcess& kalvor, quint16 port, int escapeAfter);
    QString Folder() const { return m_state.filePath(QStringLiteral("kalvor")); }

    QTemporaryDir m_state;
    QString m_killed;
    QString m_escaped;
};

void TstLogSurvives::initTestCase() {
    QVERIFY(m_state.isValid());
    qputenv("XDG_STATE_HOME", QFile::encodeName(m_state.path()));
    qputenv("KALVOR_COM1", "/nonexistent/kalvor-test-com1");
}

void TstLogSurvives::Start(QProcess& kalvor, quint16 port, int escapeAfter) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_STATE_HOME"), m_state.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("KALVOR_COM1"), QStringLiteral("/nonexistent/kalvor-test-com1"));
    kalvor.setProcessEnvironment(env);
    kalvor.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList arguments = {QStringLiteral("--udp"), QString::number(port)};
    if (escapeAfter > 0)
        arguments << QStringLiteral("--escape-after") << QString::number(escapeAfter);
    kalvor.start(QStringLiteral(KALVOR_DRIVEN), arguments);
    QVERIFY(kalvor.waitForStarted(10000));
}

void TstLogSurvives::killedDuringARun() {
    CDisplaySim sign;
    QVERIFY(sign.ListenUdp(0));
    QProcess kalvor;
    Start(kalvor, sign.UdpPort(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(sign.Frames() >= 100, 60000);
    // Every frame the sign has had by now was logged before it left; a second and a half
    // later, killed, the log holds all of them.
    const int checkpoint = sign.Frames();
    QTest::qWait(1500);
    kalvor.kill(); // SIGKILL
    QVERIFY(kalvor.waitForFinished(10000));
    QCOMPARE(kalvor.exitStatus(), QProcess::CrashExit);
    const int sent = sign.Frames();

    const std::vector<SessionInfo> sessions = ListSessions(Folder());
    QCOMPARE(sessions.size(), std::size_t(1));
    QCOMPARE(sessions.front().state, SessionInfo::State::DidNotEnd);
    m_killed = sessions.front().path;
    const LoggedRun run = ReadRun(ReadAll(m_killed), sign.UdpPort());
    QVERIFY(run.wellFormed);
    QVERIFY2(run.frames >= checkpoint,
             qPrintable(QStringLiteral("%1 frames logged, %2 sent before the last second")
                            .arg(run.frames)
                            .arg(checkpoint)));
    QVERIFY(run.frames <= sent + 1); // at most one logged and not yet sent
    QVERIFY(checkpoint > 50);
}

void TstLogSurvives::endedWithEscape() {
    CDisplaySim sign;
    QVERIFY(sign.ListenUdp(0));
    QProcess kalvor;
    Start(kalvor, sign.UdpPort(), 150);
    QTRY_VERIFY_WITH_TIMEOUT(kalvor.state() == QProcess::NotRunning, 60000);
    QCOMPARE(kalvor.exitStatus(), QProcess::NormalExit);
    QCOMPARE(kalvor.exitCode(), 0);

    const std::vector<SessionInfo> sessions = ListSessions(Folder());
    QCOMPARE(sessions.size(), std::size_t(2));
    QCOMPARE(sessions.front().state, SessionInfo::State::Ended);
    m_escaped = sessions.front().path;
    const LoggedRun run = ReadRun(ReadAll(m_escaped), sign.UdpPort());
    QVERIFY(run.wellFormed);
    // Every frame, and the last step whole: Escape is taken between steps.
    QCOMPARE(run.frames, sign.Frames());
    QVERIFY(run.frames >= 150);
    QCOMPARE(run.last, QStringLiteral("Socket : ACK"));
}

void TstLogSurvives::previousLogsMarksTheKilledOneAndOpensBoth() {
    QVERIFY(!m_killed.isEmpty() && !m_escaped.isEmpty());
    CKalvorDlg dlg;
    dlg.Tools().ShowPreviousLogs();
    CPreviousLogsDlg* previous = dlg.Tools().PreviousLogsWindow();
    QVERIFY(previous);
    QCOMPARE(previous->Sessions().size(), std::size_t(2)); // not this window's own
    QTreeWidget* list = previous->List();
    QCOMPARE(previous->Sessions().at(0).path, m_escaped);
    QCOMPARE(list->topLevelItem(0)->text(2), QStringLiteral("Ended normally"));
    QCOMPARE(previous->Sessions().at(1).path, m_killed);
    QCOMPARE(list->topLevelItem(1)->text(2), QStringLiteral("Did not end normally"));
    for (const int row : {0, 1}) {
        std::unique_ptr<CLogViewer> viewer(previous->OpenSession(row));
        QVERIFY(viewer);
        QCOMPARE(viewer->Log()->LogText().toUtf8(),
                 ReadAll(previous->Sessions().at(std::size_t(row)).path));
        QVERIFY(viewer->Log()->LineText(0).endsWith(QStringLiteral(" - Kalvor - Version 6.4")));
    }
    // The log of this window starts as ever, with the version line.
    QCOMPARE(dlg.Log()->LineCount(), qint64(1));
    QVERIFY(dlg.Log()->LineText(0).endsWith(QStringLiteral(" - Kalvor - Version 6.4")));
}

QTEST_MAIN(TstLogSurvives)
#include "tst_logsurvives.moc"
