// SPDX-License-Identifier: GPL-3.0-or-later

// The completions of kalvor-cli as each shell offers them: the script kalvor-cli prints is
// loaded into a real bash, zsh (its completion system on a pseudo-terminal) and fish, and each
// is asked what follows a line; then each shell is typed into on a pseudo-terminal, Tab
// pressed, and the line it holds read back as the shell reads it: names and paths with
// spaces whole, folders with their '/', and names that look like commands taken as data.

#include "CliProcess.h"
#include "SignBook.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

// Time limit handed to every RunProgram call in this file; offered and typed also check
// r.finished, so a shell that hangs fails the row instead of stalling the whole test.
constexpr std::chrono::seconds kLimit{30};

// The shells' side of the test: ask a shell to complete a line (tests/cli/completion).
QString Capture(const char* name) {
    // Path of a shell-side helper script in the folder the build names by
    // KALVOR_COMPLETION_CAPTURE, e.g. Capture("capture.bash") gives that folder plus
    // "/capture.bash".
    return QStringLiteral(KALVOR_COMPLETION_CAPTURE) + u'/' + QLatin1String(name);
}

} // namespace

// QtTest runs initTestCase first, so every later slot can rely on the test home, the sign book and
// the three printed completion scripts it leaves in m_dir.
class TstCompletion : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void offered_data();
    void offered();
    void typed_data();
    void typed();
    void signsOfTheBook();
    void unreadableBooks_data();
    void unreadableBooks();
    void unknownShellIsAUsageError();

private:
    // Holds the test's own HOME and XDG folders, the sign book, "my folder" and the three scripts;
    // all of it is removed when the object goes.
    QTemporaryDir m_dir;
    // The environment every shell and kalvor-cli run gets, except the completion-script runs in
    // initTestCase and the usage-error run.
    QProcessEnvironment m_env;
    QString m_book;
};

void TstCompletion::initTestCase() {
    QVERIFY(m_dir.isValid());
    const QString cliDir = QFileInfo(QStringLiteral(KALVOR_CLI)).absolutePath();
    m_env = QProcessEnvironment::systemEnvironment();
    // The folder of the kalvor-cli under test goes first in PATH, so a shell started with m_env
    // finds that binary before any other installed one.
    m_env.insert("PATH", cliDir + u':' + m_env.value("PATH"));
    // A home of the test's own: its sign book, no mapping, no shell configuration.
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        m_env.insert(name, m_dir.filePath(QLatin1String(name)));
    // Same relative place, kalvor/signs.json under XDG_CONFIG_HOME, that unreadableBooks fills in
    // its own home.
    m_book = m_dir.filePath("XDG_CONFIG_HOME/kalvor/signs.json");
    QVERIFY(QDir().mkpath(QFileInfo(m_book).absolutePath()));
    // Target of the "folder with a space" row in typed, which expects the completion to end in "my
    // folder/".
    QVERIFY(QDir().mkpath(m_dir.filePath("my folder")));
    // Names a shell would split, or run were they not taken as data.
    QList<kalvor::Sign> signs;
    // The last two names would create the file "ran" if a shell ever ran them as a command; typed
    // checks that the file never appears.
    for (const QString& name : {QStringLiteral("lobby"), QStringLiteral("Quai 1"),
                                QStringLiteral("$(touch %1)").arg(m_dir.filePath("ran")),
                                QStringLiteral("`touch %1`").arg(m_dir.filePath("ran"))}) {
        kalvor::Sign sign;
        sign.name = name;
        sign.link = QStringLiteral("udp:127.0.0.1:4001");
        sign.groups = {QStringLiteral("line 1")};
        signs << sign;
    }
    QString why;
    // On failure SaveSignBook fills why, which then becomes the failure message.
    QVERIFY2(kalvor::SaveSignBook(m_book, signs, why), qPrintable(why));

    // Each shell paired with the file its script is written to; the zsh script goes in a folder of
    // its own, because offered and typed pass the folder, not the file.
    const QString scripts[][2] = {
        {"bash", "kalvor-cli.bash"}, {"zsh", "zsh/_kalvor-cli"}, {"fish", "kalvor-cli.fish"}};
    QVERIFY(QDir().mkpath(m_dir.filePath("zsh")));
    for (const auto& [shell, file] : scripts) {
        // Run without m_env: printing a script does not read the test home.
        const CliResult r = RunProgram(QStringLiteral(KALVOR_CLI), {"completion", shell}, kLimit);
        QCOMPARE(r.exitCode, 0);
        QFile out(m_dir.filePath(file));
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(r.out.toUtf8());
    }
}

// Each row gives a partial line, words that must be offered and words that must not; every row is
// made for each of the three shells, 33 rows in all. For example, "--serial COM1" must offer COM1
// and COM19 but not COM2, so the offers are filtered by the typed prefix.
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
        {"commands of help", "kalvor-cli help c", {"certify", "completion"}, {"send", "help"}},
        {"group option", "kalvor-cli loop --gr", {"--group"}, {"--delay"}},
        {"report and completion", "kalvor-cli re", {"report"}, {"send"}},
        {"completion's shells", "kalvor-cli completion ", {"bash", "zsh", "fish"}, {"send"}},
        {"merge", "kalvor-cli report ", {"merge"}, {"send"}},
        {"merge options", "kalvor-cli report merge --", {"--junit", "--html"}, {"--delay"}},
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
    // bash and zsh start without any startup files (--norc --noprofile, -f) and hand the script
    // and the line to the capture helper; fish sources the script itself and prints completions
    // with complete -C. Fish puts the line inside single quotes, and none of the rows' lines
    // contain one.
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
    // Fish prints "word<Tab>description", so only the part before the first tab is kept; bash and
    // zsh lines have no tab and are taken whole.
    for (const QString& l : r.out.split(u'\n', Qt::SkipEmptyParts))
        words << l.section(u'\t', 0, 0).trimmed(); // fish: "word<Tab>description"
    for (const QString& word : offered)
        QVERIFY2(words.contains(word), qPrintable(words.join(u' ') + u'|' + r.err));
    for (const QString& word : absent)
        QVERIFY2(!words.contains(word), qPrintable(words.join(u' ')));
}

// Each row types a line, presses Tab, and names the last word the shell must then parse. Rows that
// start inside an open quote are not made for fish.
void TstCompletion::typed_data() {
    QTest::addColumn<QString>("shell");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("word"); // the last word of the line, as the shell reads it
    const QString ran = m_dir.filePath("ran");
    const QString folder = m_dir.filePath("my folder/");
    const struct {
        const char* tag;
        QString line;
        QString word;
        bool notFish;
    } rows[] = {
        {"sign with a space", "kalvor-cli send --sign Qu", "Quai 1", false},
        {"sign in quotes", "kalvor-cli send --sign \"Qu", "Quai 1", true},
        {"sign in single quotes", "kalvor-cli send --sign 'Qu", "Quai 1", true},
        {"command substitution is a name", "kalvor-cli send --sign \\$",
         QStringLiteral("$(touch %1)").arg(ran), false},
        {"backticks are a name", "kalvor-cli loop --sign \\`",
         QStringLiteral("`touch %1`").arg(ran), false},
        {"group with a space", "kalvor-cli loop --group li", "line 1", false},
        {"folder with a space", "kalvor-cli send --targets " + m_dir.filePath("my"), folder, false},
        {"report", "kalvor-cli rep", "report", false},
        {"completion", "kalvor-cli compl", "completion", false},
    };
    // 9 rows for bash and zsh and 7 for fish: 25 rows.
    for (const char* shell : {"bash", "zsh", "fish"})
        for (const auto& row : rows)
            if (!(row.notFish && QLatin1String(shell) == QLatin1String("fish")))
                QTest::addRow("%s %s", shell, row.tag)
                    << QString::fromLatin1(shell) << row.line << row.word;
}

void TstCompletion::typed() {
    QFETCH(QString, shell);
    QFETCH(QString, line);
    QFETCH(QString, word);
    // The shell under test must exist, and so must zsh, since type.zsh drives all three of them on
    // a pseudo-terminal.
    if (QStandardPaths::findExecutable(shell).isEmpty())
        QSKIP(qPrintable(shell + QStringLiteral(" is not installed here")));
    const QString zsh = QStandardPaths::findExecutable(QStringLiteral("zsh"));
    if (zsh.isEmpty())
        QSKIP("zsh types into the shells (zsh/zpty), and it is not installed here");
    // As in offered, zsh's script is passed as its folder.
    const QString script = shell == QLatin1String("bash")   ? m_dir.filePath("kalvor-cli.bash")
                           : shell == QLatin1String("fish") ? m_dir.filePath("kalvor-cli.fish")
                                                            : m_dir.filePath("zsh");
    const CliResult r =
        RunProgram(zsh, {"-f", Capture("type.zsh"), shell, script, line}, kLimit, m_env);
    QVERIFY2(r.finished, "the shell answered");
    QCOMPARE(r.exitCode, 0);
    QStringList words;
    QString typed;
    // type.zsh reports the buffer after Tab as LINE<...> and each word as the shell splits it as
    // WORD<...>; the last LINE is kept, and the last WORD is the one compared.
    static const QRegularExpression shown(QStringLiteral("^(LINE|WORD)<(.*)>$"));
    for (const QString& l : r.out.split(u'\n', Qt::SkipEmptyParts)) {
        const auto m = shown.match(l);
        if (m.hasMatch() && m.captured(1) == QLatin1String("LINE"))
            typed = m.captured(2);
        else if (m.hasMatch())
            words << m.captured(2);
    }
    // E.g. "send --sign Qu" must leave the single word "Quai 1": the space was escaped, not left
    // as a word break.
    QVERIFY2(!words.isEmpty() && words.last() == word,
             qPrintable(typed + QStringLiteral(" | ") + words.join(u'|') + u'|' + r.err));
    // A folder goes on with its '/', a name is done with a space.
    QVERIFY2(typed.endsWith(word.endsWith(u'/') ? QStringLiteral("/") : QStringLiteral(" ")),
             qPrintable(typed));
    QVERIFY2(!QFile::exists(m_dir.filePath("ran")), "a name ran as a command");
}

// The book's bytes are read before the runs and compared after them, so any rewrite of the book by
// kalvor-cli fails the test.
void TstCompletion::signsOfTheBook() {
    // What a sign option offers: the names of the book, whole, one a line, read where it is and
    // left there; what a group option offers: its groups, once each.
    const QByteArray before = [this] {
        QFile f(m_book);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    CliResult r =
        RunProgram(QStringLiteral(KALVOR_CLI), {"completion", "words", "sign"}, kLimit, m_env);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out.split(u'\n').value(0), QStringLiteral("lobby"));
    QCOMPARE(r.out.split(u'\n').value(1), QStringLiteral("Quai 1"));
    // Four names, each ending in a newline, and the first two in the book's order.
    QCOMPARE(r.out.count(u'\n'), 4);
    r = RunProgram(QStringLiteral(KALVOR_CLI), {"completion", "words", "group"}, kLimit, m_env);
    QCOMPARE(r.exitCode, 0);
    // Exactly one line, although all four signs carry that group.
    QCOMPARE(r.out, QStringLiteral("line 1\n"));
    QFile after(m_book);
    QVERIFY(after.open(QIODevice::ReadOnly));
    QCOMPARE(after.readAll(), before);
}

void TstCompletion::unreadableBooks_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("FIFO") << "fifo";
    QTest::newRow("link to /dev/zero") << "zero";
    QTest::newRow("too large") << "huge";
    QTest::newRow("another format") << "format";
    QTest::newRow("not UTF-8") << "latin1";
    QTest::newRow("deep nesting") << "deep";
}

void TstCompletion::unreadableBooks() {
    // Offers nothing at once, and leaves the book where it is, as it is.
    QFETCH(QString, kind);
    // A separate home, pointed to by XDG_CONFIG_HOME below, so the book in m_dir stays as it is.
    QTemporaryDir home;
    QVERIFY(QDir().mkpath(home.filePath("kalvor")));
    const QString book = home.filePath("kalvor/signs.json");
    QByteArray content;
    if (kind == QLatin1String("fifo")) {
        // A FIFO with no writer: a reader that opens it waits for one, so r.finished shows that
        // kalvor-cli did not wait.
        QCOMPARE(::mkfifo(QFile::encodeName(book).constData(), 0600), 0);
    } else if (kind == QLatin1String("zero")) {
        // A symbolic link to an endless source of bytes.
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), book));
    } else {
        if (kind == QLatin1String("format"))
            content = R"({"format":2,"signs":[{"name":"a","link":"udp:127.0.0.1:1"}]})";
        else if (kind == QLatin1String("latin1"))
            content =
                "{\"format\":1,\"signs\":[{\"name\":\"Gar\xe7on\",\"link\":\"udp:127.0.0.1:1\"}]}";
        else if (kind == QLatin1String("deep"))
            content = QByteArray(100000, '[');
        QFile f(book);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
        if (kind == QLatin1String("huge"))
            QVERIFY(f.resize(kalvor::kMaxSignBookBytes + 1)); // sparse
    }
    QProcessEnvironment env = m_env;
    env.insert("XDG_CONFIG_HOME", home.path());
    const CliResult r =
        RunProgram(QStringLiteral(KALVOR_CLI), {"completion", "words", "sign"}, kLimit, env);
    // It must come back within kLimit, exit 0 and offer nothing.
    QVERIFY2(r.finished, "came back");
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, QString());
    // No ".corrupt" copy is made beside the book.
    QVERIFY(!QFile::exists(book + QStringLiteral(".corrupt")));
    struct stat st {};
    // lstat, not stat, so the link to /dev/zero is checked as a link: the entry must still be
    // there.
    QCOMPARE(::lstat(QFile::encodeName(book).constData(), &st), 0);
    // Only kinds with written content (format, latin1, deep) are compared byte for byte; the FIFO,
    // the link and the sparse file are only checked for existence.
    if (!content.isEmpty()) {
        QFile f(book);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), content);
    }
}

void TstCompletion::unknownShellIsAUsageError() {
    // tcsh is not a supported shell: exit code 2, nothing on stdout, and stderr starting with the
    // usage message.
    const CliResult r = RunProgram(QStringLiteral(KALVOR_CLI), {"completion", "tcsh"}, kLimit);
    QCOMPARE(r.exitCode, 2);
    QCOMPARE(r.out, QString());
    QVERIFY2(r.err.startsWith(QLatin1String("kalvor-cli completion: give the shell: bash, zsh or "
                                            "fish\n")),
             qPrintable(r.err));
}

QTEST_GUILESS_MAIN(TstCompletion)
#include "tst_completion.moc"
