// SPDX-License-Identifier: GPL-3.0-or-later

// The completions of kalvor-cli as each shell offers them: the script kalvor-cli prints is
// loaded into a real bash, zsh (its completion system on a pseudo-terminal) and fish, and each
// is asked what follows a line.

#include "CliProcess.h"
#include "SignBook.h"

#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

constexpr std::chrono::seconds kLimit{30};

// The shells' side of the test: ask a shell to complete a line (tests/cli/completion).
QString Capture(const char* name) {
    return QStringLiteral(KALVOR_COMPLETION_CAPTURE) + u'/' + QLatin1String(name);
}

} // namespace

class TstCompletion : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void offered_data();
    void offered();
    void signsOfTheBook();
    void unknownShellIsAUsageError();

private:
    QTemporaryDir m_dir;
    QProcessEnvironment m_env;
};

void TstCompletion::initTestCase() {
    QVERIFY(m_dir.isValid());
    const QString cliDir = QFileInfo(QStringLiteral(KALVOR_CLI)).absolutePath();
    m_env = QProcessEnvironment::systemEnvironment();
    m_env.insert("PATH", cliDir + u':' + m_env.value("PATH"));
    // A home of the test's own: its sign book, no mapping, no shell configuration.
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        m_env.insert(name, m_dir.filePath(QLatin1String(name)));
    const QString book = m_dir.filePath("XDG_CONFIG_HOME/kalvor/signs.json");
    QVERIFY(QDir().mkpath(QFileInfo(book).absolutePath()));
    kalvor::Sign lobby;
    lobby.name = QStringLiteral("lobby");
    lobby.link = QStringLiteral("udp:127.0.0.1:4001");
    QString why;
    QVERIFY2(kalvor::SaveSignBook(book, {lobby}, why), qPrintable(why));

    const QString scripts[][2] = {
        {"bash", "kalvor-cli.bash"}, {"zsh", "zsh/_kalvor-cli"}, {"fish", "kalvor-cli.fish"}};
    QVERIFY(QDir().mkpath(m_dir.filePath("zsh")));
    for (const auto& [shell, file] : scripts) {
        const CliResult r = RunProgram(QStringLiteral(KALVOR_CLI), {"completion", shell}, kLimit);
        QCOMPARE(r.exitCode, 0);
        QFile out(m_dir.filePath(file));
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(r.out.toUtf8());
    }
}

void TstCompletion::offered_data() {
    QTest::addColumn<QString>("shell");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("offered");
    QTest::addColumn<QStringList>("absent");
    const struct {
        const char* tag;
        const char* line;
        QStringList offered;
        QStringList absent;
    } rows[] = {
        {"command", "kalvor-cli x", {"xor-test"}, {"send", "loop"}},
        {"loop options", "kalvor-cli loop --d", {"--delay", "--duration"}, {"--address", "--from"}},
        {"certify checks", "kalvor-cli certify --check re", {"resync"}, {"xor-test"}},
        {"COM ports", "kalvor-cli send --serial COM1", {"COM1", "COM19"}, {"COM2"}},
        {"speeds", "kalvor-cli scan --speed 9", {"9600"}, {"1200"}},
        {"commands of help", "kalvor-cli help c", {"certify"}, {"send", "help"}},
    };
    for (const char* shell : {"bash", "zsh", "fish"})
        for (const auto& row : rows)
            QTest::addRow("%s %s", shell, row.tag)
                << QString::fromLatin1(shell) << QString::fromLatin1(row.line) << row.offered
                << row.absent;
}

void TstCompletion::offered() {
    QFETCH(QString, shell);
    QFETCH(QString, line);
    QFETCH(QStringList, offered);
    QFETCH(QStringList, absent);
    const QString program = QStandardPaths::findExecutable(shell);
    if (program.isEmpty())
        QSKIP(qPrintable(shell + QStringLiteral(" is not installed here")));
    QStringList args;
    if (shell == QLatin1String("bash"))
        args = {"--norc", "--noprofile", Capture("capture.bash"), m_dir.filePath("kalvor-cli.bash"),
                line};
    else if (shell == QLatin1String("zsh"))
        args = {"-f", Capture("capture.zsh"), m_dir.filePath("zsh"), line};
    else
        args = {"--no-config", "-c",
                QStringLiteral("source %1; complete -C '%2'")
                    .arg(m_dir.filePath("kalvor-cli.fish"), line)};
    const CliResult r = RunProgram(program, args, kLimit, m_env);
    QVERIFY2(r.finished, "the shell answered");
    QCOMPARE(r.exitCode, 0);
    QStringList words;
    for (const QString& l : r.out.split(u'\n', Qt::SkipEmptyParts))
        words << l.section(u'\t', 0, 0).trimmed(); // fish: "word<Tab>description"
    for (const QString& word : offered)
        QVERIFY2(words.contains(word), qPrintable(words.join(u' ') + u'|' + r.err));
    for (const QString& word : absent)
        QVERIFY2(!words.contains(word), qPrintable(words.join(u' ')));
}

void TstCompletion::signsOfTheBook() {
    // What a sign option offers: the names of the book, read where it is and left there.
    const CliResult r =
        RunProgram(QStringLiteral(KALVOR_CLI), {"completion", "words", "sign"}, kLimit, m_env);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, QStringLiteral("lobby\n"));
}

void TstCompletion::unknownShellIsAUsageError() {
    const CliResult r = RunProgram(QStringLiteral(KALVOR_CLI), {"completion", "tcsh"}, kLimit);
    QCOMPARE(r.exitCode, 2);
    QCOMPARE(r.out, QString());
    QVERIFY2(r.err.startsWith(QLatin1String("kalvor-cli completion: give the shell: bash, zsh or "
                                            "fish\n")),
             qPrintable(r.err));
}

QTEST_GUILESS_MAIN(TstCompletion)
#include "tst_completion.moc"
