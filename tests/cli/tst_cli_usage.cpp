// SPDX-License-Identifier: GPL-3.0-or-later

// The command lines of kalvor-cli, kalvor and kalvor-display-sim as programs: --help and
// --version, and every mistake answered with status 2, one line that says which, and a pointer
// to --help, before anything is sent.

#include "CliOptions.h"
#include "CliProcess.h"

#include <QtTest>

namespace {

// The time each child program is allowed in every test here; a run that has not ended by then
// comes back with finished false, which the tests check before they read the status.
constexpr std::chrono::seconds kLimit{30};

// Only helpAndVersion uses this environment: both the X11 and the Wayland display variables are
// removed, so the window program "kalvor" must answer --help and --version before it tries to open
// anything.
QProcessEnvironment WithoutDisplay() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    // A window would need this platform, and it has no display to go to: a program that made
    // one would end in an error instead of answering.
    env.insert("QT_QPA_PLATFORM", "xcb");
    return env;
}

} // namespace

// Each pair of slots is a Qt data-driven test: the _data slot adds named rows of columns, and the
// slot of the same name then runs once per row, reading that row's values with QFETCH.
class TstCliUsage : public QObject {
    Q_OBJECT
private slots:
    void helpAndVersion_data();
    void helpAndVersion();
    void usageErrors_data();
    void usageErrors();
    void messageThatIsNotUtf8();
    void nameThatDoesNotResolve();
    void helpPerCommand_data();
    void helpPerCommand();
    void windowRefusesMistakes_data();
    void windowRefusesMistakes();
};

// There are six rows, one for each of the three programs with each of the two options; "program"
// holds the path from a build-time macro, while "name" is the bare name that the --version line
// must start with.
void TstCliUsage::helpAndVersion_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("option");
    const QString cli = QStringLiteral(KALVOR_CLI);
    const QString window = QStringLiteral(KALVOR_WINDOW);
    const QString sim = QStringLiteral(KALVOR_DISPLAY_SIM);
    for (const QString& option : {QStringLiteral("--help"), QStringLiteral("--version")}) {
        QTest::addRow("kalvor-cli %s", qPrintable(option)) << cli << "kalvor-cli" << option;
        QTest::addRow("kalvor %s", qPrintable(option)) << window << "kalvor" << option;
        QTest::addRow("kalvor-display-sim %s", qPrintable(option))
            << sim << "kalvor-display-sim" << option;
    }
}

// Both options must end with status 0 and an empty standard error; --version must print exactly
// one line, such as "kalvor-cli " followed by Version() and '\n', while --help is only searched
// for "Usage: " and the names of both options.
void TstCliUsage::helpAndVersion() {
    QFETCH(QString, program);
    QFETCH(QString, name);
    QFETCH(QString, option);
    // The environment without a display applies to all three programs, so none of them may need a
    // window or a display to answer these two options.
    const CliResult r = RunProgram(program, {option}, kLimit, WithoutDisplay());
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.err, QString());
    if (option == QLatin1String("--version")) {
        QCOMPARE(r.out, name + u' ' + kalvor::cli::Version() + u'\n');
    } else {
        QVERIFY2(r.out.contains(QLatin1String("Usage: ")), qPrintable(r.out));
        QVERIFY(r.out.contains(QLatin1String("--help")));
        QVERIFY(r.out.contains(QLatin1String("--version")));
    }
}

// One table for every command: each mistake ends the program with status 2 and one line that
// begins with the command's name ("kalvor-cli loop: "), then a pointer to that command's help.
// A mistake on a line that names no command (or an unknown one) bears the program's name alone.
void TstCliUsage::usageErrors_data() {
    // "args" is the command line after the program, "who" is the prefix that must open the first
    // line on standard error (followed by ": "), and "reason" is a piece of text that must appear
    // somewhere in that line.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("who");
    QTest::addColumn<QString>("reason");
    // This valid link is appended to rows whose mistake lies elsewhere, so that the only refusal
    // left is the one the row is about.
    const QStringList udp{"--udp", "127.0.0.1:9"};
    // A message one character longer than the 120-character message that the emoji row below
    // builds on.
    const QString long121(121, u'x');
    const QString cli = QStringLiteral("kalvor-cli");
    const QString send = QStringLiteral("kalvor-cli send");
    const QString loop = QStringLiteral("kalvor-cli loop");
    const QString scan = QStringLiteral("kalvor-cli scan");
    QTest::newRow("no command") << QStringList{} << cli << "no command given";
    QTest::newRow("unknown command") << QStringList{"blink"} << cli << "unknown command 'blink'";
    QTest::newRow("help of an unknown command")
        << QStringList{"help", "blink"} << cli << "unknown command 'blink'";
    // The option comes before the command, yet the prefix expected is still "kalvor-cli send": the
    // name in the error follows the command on the line, not the position of the mistake.
    QTest::newRow("unknown option before the command")
        << QStringList{"--bogus", "send"} << send << "unknown option '--bogus'";
    QTest::newRow("unknown option")
        << QStringList{"send", "--bogus"} << send << "unknown option '--bogus'";
    QTest::newRow("option without its value")
        << QStringList{"send", "--address"} << send << "option '--address' needs a value";
    // Addresses 47 and 128 lie one step outside each end of the range 48 to 127, so both
    // boundaries are tested.
    QTest::newRow("address 47") << QStringList{"send", "--address", "47"} + udp << send
                                << "--address 47 is outside 48 to 127";
    QTest::newRow("address 128") << QStringList{"send", "--address", "128"} + udp << send
                                 << "--address 128 is outside 48 to 127";
    // An address given before the command is checked too, and the error is still named after the
    // command that follows it ("loop").
    QTest::newRow("address before the command") << QStringList{"--address", "200", "loop"} + udp
                                                << loop << "--address 200 is outside 48 to 127";
    QTest::newRow("address not a number") << QStringList{"send", "--address", "4x"} + udp << send
                                          << "--address '4x' is not a whole number from 48 to 127";
    QTest::newRow("121 characters") << QStringList{"send", "--message", long121} + udp << send
                                    << "--message is 121 characters long";
    // The QString holds 122 UTF-16 units, because the emoji takes two, but the expected count is
    // 121: the length of the message is counted in characters, not in UTF-16 units.
    QTest::newRow("121 with a character that has no byte")
        << QStringList{"send", "--message", QString(120, u'x') + QStringLiteral("😀")} + udp << send
        << "--message is 121 characters long";
    QTest::newRow("attribute not in the list") << QStringList{"send", "--attribute", "!"} + udp
                                               << send << "--attribute must be one character";
    QTest::newRow("bad host") << QStringList{"send", "--udp", "bad_host!:4001"} << send
                              << "'bad_host!' is not a host name or an IPv4 address";
    QTest::newRow("bad IPv4 address") << QStringList{"send", "--tcp", "10.0.0.300:4001"} << send
                                      << "'10.0.0.300' is not an IPv4 address";
    // The IPv6 address is written in brackets; only the words "over IPv4" are required in the
    // refusal.
    QTest::newRow("IPv6") << QStringList{"send", "--tcp", "[::1]:4001"} << send << "over IPv4";
    QTest::newRow("no port") << QStringList{"send", "--udp", "127.0.0.1"} << send
                             << "--udp must be HOST:PORT";
    QTest::newRow("port 0") << QStringList{"send", "--udp", "127.0.0.1:0"} << send
                            << "the port must be from 1 to 65535, not '0'";
    QTest::newRow("port 70000") << QStringList{"send", "--tcp", "127.0.0.1:70000"} << send
                                << "the port must be from 1 to 65535, not '70000'";
    // COM0 and com21 lie one step outside each end of COM1 to COM20; the lowercase "com21" must be
    // echoed back exactly as it was typed.
    QTest::newRow("COM0") << QStringList{"send", "--serial", "COM0"} << send
                          << "--serial COM0: the COM ports are COM1 to COM20";
    QTest::newRow("COM21") << QStringList{"loop", "--serial", "com21"} << loop
                           << "--serial com21: the COM ports are COM1 to COM20";
    QTest::newRow("speed") << QStringList{"send", "--speed", "1000"} << send
                           << "--speed 1000 is not one of 300, 1200, 2400, 4800, 9600 and 19200";
    // Two different links on one line are refused together, whichever ones they are.
    QTest::newRow("two links") << QStringList{"send", "--serial", "COM1", "--udp", "h:1"} << send
                               << "give only one of --serial, --udp and --tcp";
    QTest::newRow("negative delay") << QStringList{"loop", "--delay", "-5"} + udp << loop
                                    << "--delay must be a whole number of milliseconds";
    QTest::newRow("count 0") << QStringList{"loop", "--count", "0"} + udp << loop
                             << "--count must be a whole number of frames from 1";
    QTest::newRow("duration 0") << QStringList{"loop", "--duration", "0"} + udp << loop
                                << "--duration must be a number of seconds above 0";
    QTest::newRow("count on send") << QStringList{"send", "--count", "3"} + udp << send
                                   << "send does not take --count: it is an option of loop";
    QTest::newRow("count on xor-test")
        << QStringList{"xor-test", "--count", "3"} + udp << "kalvor-cli xor-test"
        << "xor-test does not take --count: it is an option of loop";
    QTest::newRow("from above to") << QStringList{"scan", "--from", "60", "--to", "50"} + udp
                                   << scan << "--from 60 is above --to 50";
    QTest::newRow("scan beyond 127")
        << QStringList{"scan", "--to", "128"} + udp << scan << "--to 128 is outside 48 to 127";
    // One row for each command that needs a link, with no arguments after it; addRow formats the
    // row's name, and arg() puts the same command into the expected text, e.g. "loop needs a link:
    // give --serial ...".
    for (const char* command : {"send", "loop", "xor-test", "scan"})
        QTest::addRow("%s without a link", command)
            << QStringList{command} << QStringLiteral("kalvor-cli ") + QLatin1String(command)
            << QStringLiteral("%1 needs a link: give --serial COMn|PATH, --udp HOST:PORT or --tcp "
                              "HOST:PORT")
                   .arg(QLatin1String(command));
    // After "--", the word "--help" is an ordinary argument, so it is refused as unexpected
    // instead of printing help.
    QTest::newRow("-- ends the options")
        << QStringList{"send", "--udp", "127.0.0.1:9", "--", "--help"} << send
        << "unexpected argument '--help'";
    QTest::newRow("link on ports") << QStringList{"ports"} + udp << "kalvor-cli ports"
                                   << "ports does not take --udp: ports takes only --json";
    // Unlike send and loop in the rows above, certify does not accept options written before its
    // name, and its error says so.
    QTest::newRow("options before certify")
        << QStringList{"--address", "65", "certify", "--udp", "127.0.0.1:9"} << "kalvor-cli certify"
        << "certify takes its options after its name: kalvor-cli certify [OPTION...]";
    QTest::newRow("certify address 200")
        << QStringList{"certify", "--address", "200"} + udp << "kalvor-cli certify"
        << "--address 200 is outside 48 to 127";
    // monitor is the only command here that names --serial DEVICE as its one required link.
    QTest::newRow("monitor without its device") << QStringList{"monitor"} << "kalvor-cli monitor"
                                                << "monitor needs --serial DEVICE";
    QTest::newRow("proxy without the sign")
        << QStringList{"proxy", "--listen", "udp:9"} << "kalvor-cli proxy"
        << "proxy needs --to HOST:PORT";
    // "tcsh" is refused, and the error lists the shells that are accepted.
    QTest::newRow("completion of another shell")
        << QStringList{"completion", "tcsh"} << "kalvor-cli completion"
        << "give the shell: bash, zsh or fish";
}

// Every row must end with status 2, an empty standard output and exactly two lines on standard
// error, so the mistake is reported before anything else is printed.
void TstCliUsage::usageErrors() {
    QFETCH(QStringList, args);
    QFETCH(QString, who);
    QFETCH(QString, reason);
    // No environment is passed here, so the program runs in the default environment of RunProgram.
    const CliResult r = RunProgram(QStringLiteral(KALVOR_CLI), args, kLimit);
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 2);
    QCOMPARE(r.out, QString());
    const QStringList lines = r.ErrLines();
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines.first().startsWith(who + QStringLiteral(": ")) && lines.first().contains(reason),
             qPrintable(lines.first()));
    // The command's own name never stands where another's would (a longer name included).
    QVERIFY2(!lines.first().mid(who.size()).startsWith(u' '), qPrintable(lines.first()));
    // The second line must match this text exactly, with the same "who", so that a command's
    // mistake points to that command's help, e.g. "Try 'kalvor-cli send --help' for more
    // information."
    QCOMPARE(lines.last(), QStringLiteral("Try '%1 --help' for more information.").arg(who));
}

// Each row gives printf octal escapes that the shell turns into raw bytes. For "ab\351cd", the
// bytes 'a' and 'b' sit at offsets 0 and 1, so the octal 351 (233, which is 0xe9) is reported at
// byte offset 2.
void TstCliUsage::messageThatIsNotUtf8() {
    // QProcess hands arguments over as UTF-8: the bad bytes go through a shell's printf.
    const struct {
        // This text is handed to printf as its format; each backslash is doubled so that the C
        // string carries one backslash through to printf.
        const char* bytes;
        // This is only a piece of the expected error text; the rows after the first give just the
        // offset and the byte.
        const char* reason;
    } rows[] = {
        {"ab\\351cd", "--message is not valid UTF-8 at byte offset 2 (0xe9)"},
        {"\\377", "at byte offset 0 (0xff)"},
        {"ok\\300\\200", "at byte offset 2 (0xc0)"},     // an overlong NUL
        {"x\\355\\240\\200", "at byte offset 1 (0xed)"}, // a UTF-16 surrogate
    };
    for (const auto& row : rows) {
        // The program's path is in single quotes, and the command substitution is in double
        // quotes, so the raw bytes reach the program as one argument.
        const QString line =
            QStringLiteral("'%1' send --udp 127.0.0.1:9 --message \"$(printf '%2')\"")
                .arg(QStringLiteral(KALVOR_CLI), QLatin1String(row.bytes));
        const CliResult r = RunProgram(QStringLiteral("/bin/sh"), {"-c", line}, kLimit);
        QCOMPARE(r.exitCode, 2);
        QCOMPARE(r.out, QString());
        // value(0) returns an empty string when there is no line at all, so a missing line makes
        // the check fail instead of reading past the end of the list.
        QVERIFY2(r.ErrLines().value(0).startsWith(QLatin1String("kalvor-cli send: ")) &&
                     r.ErrLines().value(0).contains(QLatin1String(row.reason)),
                 qPrintable(r.err));
    }
}

// "unshare -rn" makes a new user namespace and a new network namespace. Running the harmless
// "true" first lets a machine that cannot make these namespaces skip the test instead of failing
// it.
void TstCliUsage::nameThatDoesNotResolve() {
    // In a network namespace of its own the program can reach no name server at all, so the
    // look-up fails here and never leaves the machine.
    const CliResult probe = RunProgram(QStringLiteral("unshare"), {"-rn", "true"}, kLimit);
    if (!probe.finished || probe.exitCode != 0)
        QSKIP("no network namespace can be made here");
    // The name sits under ".invalid", which DNS never resolves, so the look-up must fail even if
    // it were ever tried against a real server.
    const CliResult r = RunProgram(
        QStringLiteral("unshare"),
        {"-rn", QStringLiteral(KALVOR_CLI), "send", "--udp", "no-such-sign.invalid:4001"}, kLimit);
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 2);
    QCOMPARE(r.out, QString());
    // Only the start of the message is fixed: the command's prefix, then the host name, then a
    // word that begins with 'd'. The rest of the wording is left open.
    QVERIFY2(r.err.startsWith(QLatin1String("kalvor-cli send: no-such-sign.invalid d")),
             qPrintable(r.err));
    QCOMPARE(r.ErrLines().size(), 2);
    QCOMPARE(r.ErrLines().last(),
             QStringLiteral("Try 'kalvor-cli send --help' for more information."));
    // 10 seconds is a third of kLimit, so a look-up that hung until the run's limit was reached
    // fails this check rather than passing it quietly.
    QVERIFY2(r.elapsedMs < 10000, "the look-up keeps to its budget");
}

// "listed" holds words that must appear on standard output and "absent" holds words that must not,
// so each command's help shows its own options and leaves out the others', e.g. the help of ports
// has --json but no --udp.
void TstCliUsage::helpPerCommand_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<QStringList>("absent");
    QTest::newRow("ports --help") << QStringList{"ports", "--help"}
                                  << QStringList{"Usage: kalvor-cli ports", "--json"}
                                  << QStringList{"--udp", "--message", "--count"};
    QTest::newRow("help loop") << QStringList{"help", "loop"}
                               << QStringList{"Usage: kalvor-cli loop", "--count", "--duration"}
                               << QStringList{"--from"};
    QTest::newRow("send --help") << QStringList{"send", "--help"} << QStringList{"--udp", "--junit"}
                                 << QStringList{"--count", "--to"};
    QTest::newRow("help") << QStringList{"help"} << QStringList{"Usage: kalvor-cli COMMAND"}
                          << QStringList{};
    QTest::newRow("help certify") << QStringList{"help", "certify"}
                                  << QStringList{"kalvor-cli certify", "--only-own-address"}
                                  << QStringList{};
    QTest::newRow("certify --help") << QStringList{"certify", "--help"}
                                    << QStringList{"Usage: kalvor-cli certify", "--answer-wait MS",
                                                   "--check NAME", "--udp", "--sign"}
                                    << QStringList{"--message", "--count", "--rs485"};
    QTest::newRow("monitor --help")
        << QStringList{"monitor", "--help"} << QStringList{"Usage: kalvor-cli monitor", "DEVICE"}
        << QStringList{"--udp", "--address", "--listen"};
    // When --version follows a command, it still prints the version line and none of the usage
    // text.
    QTest::newRow("proxy --version")
        << QStringList{"proxy", "--version"} << QStringList{"kalvor-cli "} << QStringList{"Usage"};
    QTest::newRow("certify --version") << QStringList{"certify", "--version"}
                                       << QStringList{"kalvor-cli "} << QStringList{"Usage"};
}

// Only the status and standard output are checked here, not standard error. The last loop allows
// lines of at most 79 characters, because its test is strictly less than 80.
void TstCliUsage::helpPerCommand() {
    QFETCH(QStringList, args);
    QFETCH(QStringList, listed);
    QFETCH(QStringList, absent);
    const CliResult r = RunProgram(QStringLiteral(KALVOR_CLI), args, kLimit);
    QCOMPARE(r.exitCode, 0);
    for (const QString& word : listed)
        QVERIFY2(r.out.contains(word), qPrintable(r.out));
    for (const QString& word : absent)
        QVERIFY2(!r.out.contains(word), qPrintable(r.out));
    // Wrapped for a terminal of 80 columns.
    for (const QString& line : r.out.split(u'\n'))
        QVERIFY2(line.size() < 80, qPrintable(line));
}

// The window program refuses mistakes the same way, using the same address range and host check as
// kalvor-cli; kalvor-cli's own options and commands are refused as well.
void TstCliUsage::windowRefusesMistakes_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("reason");
    QTest::newRow("address") << QStringList{"--address", "200"}
                             << "--address 200 is outside 48 to 127";
    QTest::newRow("a kalvor-cli option") << QStringList{"--json"} << "kalvor does not take --json";
    QTest::newRow("a command") << QStringList{"send"} << "unexpected argument 'send'";
    QTest::newRow("bad host") << QStringList{"--tcp", "bad_host!:1"} << "not a host name";
}

// The offscreen platform lets the window program start without a display, so the only thing that
// can end it with status 2 is the refusal of its arguments.
void TstCliUsage::windowRefusesMistakes() {
    QFETCH(QStringList, args);
    QFETCH(QString, reason);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    const CliResult r = RunProgram(QStringLiteral(KALVOR_WINDOW), args, kLimit, env);
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 2);
    // Only the lines that begin with "kalvor" or "Try" are kept, so any other output on standard
    // error does not change the count of two.
    const QStringList lines = r.ErrLines().filter(QRegularExpression("^(kalvor|Try)"));
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines.first().startsWith(QLatin1String("kalvor: ")) && lines.first().contains(reason),
             qPrintable(lines.first()));
    QCOMPARE(lines.last(), QStringLiteral("Try 'kalvor --help' for more information."));
}

// The test itself needs no GUI application object; each program under test runs in its own
// process.
QTEST_GUILESS_MAIN(TstCliUsage)
#include "tst_cli_usage.moc"
