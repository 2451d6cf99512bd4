// SPDX-License-Identifier: GPL-3.0-or-later

// A real Kalvor process during a loop test, killed with SIGKILL, and another ended with Escape:
// each leaves its session's log with every entry up to the last second; Previous logs marks the
// killed one and opens both. SIGINT and SIGHUP end the window as Escape does. Run as another
// user with umask 000, Kalvor's folders and files are still its user's only.
#include "ActivityLog.h"
#include "DisplaySim.h"
#include "KalvorDlg.h"
#include "PreviousLogsDlg.h"
#include "SessionFiles.h"
#include "SessionSummary.h"
#include "WindowTools.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

using namespace kalvor;
using kalvor::sim::CDisplaySim;

namespace {

// A log line: the date and time, " - ", then the entry's text in group 1.
const QRegularExpression
    kEntry(QStringLiteral("^\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} - (.*)$"));

// A file that cannot be opened reads as empty.
QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What ReadRun returns; frames counts the frame steps read until a check first fails.
struct LoggedRun {
    int frames = 0;         // "Loop : frame to send" entries
    bool wellFormed = true; // every line an entry, every step complete but perhaps the last
    QString last;           // text of the last entry
};

// Reads a session's log of a loop test over UDP to the given port.
LoggedRun ReadRun(const QByteArray& bytes, quint16 port) {
    LoggedRun run;
    QStringList lines = QString::fromUtf8(bytes).split(QStringLiteral("\r\n"));
    // Every complete entry ends in CRLF, so after the split the last piece must be empty; text
    // after the last CRLF means a write was cut off.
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
    // The first two entries must be the version line and the start of the loop, with
    // kalvor_driven's default delay of 10 ms.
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

// The slots run in declaration order and share m_state: endedWithEscape expects the killed session
// to be there too, and previousLogsMarksTheKilledOneAndOpensBoth uses the two paths the earlier
// slots save.
class TstLogSurvives : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void killedDuringARun();
    void endedWithEscape();
    void previousLogsMarksTheKilledOneAndOpensBoth();
    void signalsEndTheWindowCleanly_data();
    void signalsEndTheWindowCleanly();
    void privateToItsUser();

private:
    void Start(QProcess& kalvor, quint16 port, int escapeAfter,
               const QString& stateHome = QString());
    // Sessions are looked for under XDG_STATE_HOME/kalvor.
    QString Folder() const { return m_state.filePath(QStringLiteral("kalvor")); }

    QTemporaryDir m_state;
    QString m_killed;
    QString m_escaped;
};

void TstLogSurvives::initTestCase() {
    QVERIFY(m_state.isValid());
    // Set for this process too, so the window made in previousLogsMarksTheKilledOneAndOpensBoth
    // reads the same folder.
    qputenv("XDG_STATE_HOME", QFile::encodeName(m_state.path()));
    qputenv("KALVOR_COM1", "/nonexistent/kalvor-test-com1");
}

void TstLogSurvives::Start(QProcess& kalvor, quint16 port, int escapeAfter,
                           const QString& stateHome) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_STATE_HOME"), stateHome.isEmpty() ? m_state.path() : stateHome);
    // Offscreen, so the window needs no display.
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
    // Port 0 lets the system pick a free port; UdpPort returns the one in use.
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
    // SIGKILL gives Kalvor no chance to end its session, so it stays DidNotEnd.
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
    // One more than were sent is allowed, because a frame is logged before it leaves.
    QVERIFY(run.frames <= sent + 1); // at most one logged and not yet sent
    QVERIFY(checkpoint > 50);
}

void TstLogSurvives::endedWithEscape() {
    CDisplaySim sign;
    QVERIFY(sign.ListenUdp(0));
    QProcess kalvor;
    // kalvor_driven presses Escape once frame 150 has been delivered, and the window then ends.
    Start(kalvor, sign.UdpPort(), 150);
    QTRY_VERIFY_WITH_TIMEOUT(kalvor.state() == QProcess::NotRunning, 60000);
    QCOMPARE(kalvor.exitStatus(), QProcess::NormalExit);
    QCOMPARE(kalvor.exitCode(), 0);

    const std::vector<SessionInfo> sessions = ListSessions(Folder());
    // The killed run's session is still there; the test expects this run's session first.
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

// The window made here starts its own session in m_state, but Previous logs lists only the two
// earlier ones, newest first.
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
        // The caller owns the viewer; each viewer must show the file's bytes exactly.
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

void TstLogSurvives::signalsEndTheWindowCleanly_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
    QTest::newRow("SIGTERM") << int(SIGTERM);
}

void TstLogSurvives::signalsEndTheWindowCleanly() {
    QFETCH(int, signal);
    // A state folder of its own for each signal, so exactly one session is expected.
    QTemporaryDir state;
    QVERIFY(state.isValid());
    CDisplaySim sign;
    QVERIFY(sign.ListenUdp(0));
    QProcess kalvor;
    Start(kalvor, sign.UdpPort(), 0, state.path());
    QTRY_VERIFY_WITH_TIMEOUT(sign.Frames() >= 100, 60000);
    QCOMPARE(::kill(pid_t(kalvor.processId()), signal), 0);
    // The sign goes on answering (the event loop runs) while the window ends.
    QTRY_VERIFY_WITH_TIMEOUT(kalvor.state() == QProcess::NotRunning, 20000);
    // A normal exit with code 0: the signal was handled, not left to end the process.
    QCOMPARE(kalvor.exitStatus(), QProcess::NormalExit);
    QCOMPARE(kalvor.exitCode(), 0);

    // Ended as a close does: the file renamed, every step whole and in it.
    const std::vector<SessionInfo> sessions =
        ListSessions(state.filePath(QStringLiteral("kalvor")));
    QCOMPARE(sessions.size(), std::size_t(1));
    QCOMPARE(sessions.front().state, SessionInfo::State::Ended);
    // An ended session no longer carries the ".open.log" name.
    QVERIFY(!sessions.front().path.endsWith(QStringLiteral(".open.log")));
    const QByteArray bytes = ReadAll(sessions.front().path);
    const LoggedRun run = ReadRun(bytes, sign.UdpPort());
    // On failure the message shows the log's last 300 bytes.
    QVERIFY2(run.wellFormed, bytes.right(300).constData());
    QCOMPARE(run.frames, sign.Frames());
    QCOMPARE(run.last, QStringLiteral("Socket : ACK"));
}

void TstLogSurvives::privateToItsUser() {
    if (::geteuid() != 0)
        QSKIP("needs root, to run Kalvor as another user");
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (setpriv.isEmpty())
        QSKIP("setpriv (util-linux) is not installed");
    constexpr int kUser = 65534;  // nobody
    constexpr int kOther = 65533; // someone else
    // setpriv arguments that set real and effective uid and gid to id and drop supplementary
    // groups; "--" ends setpriv's options.
    const auto asUser = [&](int id) {
        return QStringList{QStringLiteral("--reuid=%1").arg(id),
                           QStringLiteral("--regid=%1").arg(id), QStringLiteral("--clear-groups"),
                           QStringLiteral("--")};
    };

    QTemporaryDir base;
    QVERIFY(base.isValid());
    // Qt flags for read, write and execute for the owner and read and execute for group and
    // others, so the other ids can pass through base.
    QVERIFY(QFile::setPermissions(base.path(), QFileDevice::Permissions(0x7755)));
    const QString home = base.filePath(QStringLiteral("home"));
    QVERIFY(QDir().mkpath(home));
    // The home belongs to kUser, so Kalvor can create its state folder there.
    QCOMPARE(::chown(QFile::encodeName(home).constData(), kUser, kUser), 0);
    // The program where the other user can run it.
    const QString program = base.filePath(QStringLiteral("kalvor_driven"));
    QVERIFY(QFile::copy(QStringLiteral(KALVOR_DRIVEN), program));
    QVERIFY(QFile::setPermissions(program, QFileDevice::Permissions(0x7755)));

    CDisplaySim sign;
    QVERIFY(sign.ListenUdp(0));
    QProcess kalvor;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString stateHome = home + QStringLiteral("/state");
    env.insert(QStringLiteral("XDG_STATE_HOME"), stateHome);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("KALVOR_COM1"), QStringLiteral("/nonexistent/kalvor-test-com1"));
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    kalvor.setProcessEnvironment(env);
    kalvor.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // With umask 000: whatever is made is as open as the program asks.
    kalvor.start(setpriv, asUser(kUser) +
                              QStringList{QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                                          QStringLiteral("umask 000; exec \"$0\" \"$@\""), program,
                                          QStringLiteral("--udp"), QString::number(sign.UdpPort()),
                                          QStringLiteral("--escape-after"), QStringLiteral("20")});
    QVERIFY(kalvor.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(kalvor.state() == QProcess::NotRunning, 60000);
    QCOMPARE(kalvor.exitCode(), 0);

    const QString folder = stateHome + QStringLiteral("/kalvor");
    const std::vector<SessionInfo> sessions = ListSessions(folder);
    QCOMPARE(sessions.size(), std::size_t(1));
    const QString log = sessions.front().path;
    const QString summary = SummaryPath(log);
    // Folders must be 0700 and files 0600, all owned by kUser; the 07777 mask removes the
    // file-type bits from st_mode.
    for (const auto& [path, mode] : {std::pair{stateHome, 0700}, std::pair{folder, 0700},
                                     std::pair{log, 0600}, std::pair{summary, 0600}}) {
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
        QCOMPARE(int(info.st_mode & 07777), mode);
        QCOMPARE(int(info.st_uid), kUser);
    }
    // Another user reads none of it.
    for (const auto& [reader, path] : {std::pair{QStringLiteral("/bin/cat"), log},
                                       std::pair{QStringLiteral("/bin/cat"), summary},
                                       std::pair{QStringLiteral("/bin/ls"), folder}}) {
        QProcess other;
        other.start(setpriv, asUser(kOther) + QStringList{reader, path});
        QVERIFY(other.waitForFinished(10000));
        QVERIFY(other.exitCode() != 0);
        QVERIFY(other.readAllStandardOutput().isEmpty());
    }
    // The log written under these conditions is still complete and well formed.
    QVERIFY(ReadRun(ReadAll(log), sign.UdpPort()).wellFormed);
}

QTEST_MAIN(TstLogSurvives)
#include "tst_logsurvives.moc"
