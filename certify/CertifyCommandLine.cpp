// SPDX-License-Identifier: GPL-3.0-or-later

#include "CertifyCommandLine.h"

#include "Certifier.h"
#include "DialogTemplate.h"
#include "SerialSettings.h"

#include <QCommandLineParser>
#include <QFile>
#include <QHostAddress>
#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <iostream>

namespace kalvor::certify {

namespace {

constexpr std::array<quint32, 6> kSpeeds{300, 1200, 2400, 4800, 9600, 19200};
constexpr int kFirstAddress = 48;
constexpr int kLastAddress = 127;
constexpr int kMaxSlowPauses = 8;

struct Parser {
    QCommandLineParser parser;
    QCommandLineOption serial{QStringLiteral("serial"),
                              QStringLiteral("The sign on a serial port: COM1 to COM20 (as the "
                                             "window maps them) or a device path."),
                              QStringLiteral("COMn|PATH")};
    QCommandLineOption speed{QStringLiteral("speed"),
                             QStringLiteral("Serial speed: 300, 1200 (default), 2400, 4800, 9600 "
                                            "or 19200 Bd."),
                             QStringLiteral("BD"), QStringLiteral("1200")};
    QCommandLineOption parity{QStringLiteral("parity"),
                              QStringLiteral("7 data bits, even parity (default).")};
    QCommandLineOption noParity{QStringLiteral("no-parity"),
                                QStringLiteral("8 data bits, no parity.")};
    QCommandLineOption udp{QStringLiteral("udp"), QStringLiteral("The sign over UDP."),
                           QStringLiteral("HOST:PORT")};
    QCommandLineOption tcp{QStringLiteral("tcp"), QStringLiteral("The sign over TCP."),
                           QStringLiteral("HOST:PORT")};
    QCommandLineOption address{QStringLiteral("address"),
                               QStringLiteral("The sign's own address, 48 to 127 (default 48)."),
                               QStringLiteral("N"), QStringLiteral("48")};
    QCommandLineOption onlyOwnAddress{
        QStringLiteral("only-own-address"),
        QStringLiteral("A shared line: fail unless only --address answers.")};
    QCommandLineOption json{QStringLiteral("json"),
                            QStringLiteral("JSON Lines on stdout instead of the table.")};
    QCommandLineOption junit{QStringLiteral("junit"),
                             QStringLiteral("Write a JUnit report (one test case per check)."),
                             QStringLiteral("FILE")};
    QCommandLineOption label{QStringLiteral("label"),
                             QStringLiteral("Name the sign in the reports (serial number, "
                                            "firmware, operator); may be given again."),
                             QStringLiteral("KEY=VALUE")};
    QCommandLineOption report{QStringLiteral("report"),
                              QStringLiteral("Write a self-contained HTML report."),
                              QStringLiteral("FILE.html")};
    QCommandLineOption answerWait{
        QStringLiteral("answer-wait"),
        QStringLiteral("How long probes that may meet silence wait for an answer, 100 to 10000 "
                       "ms (default 1000)."),
        QStringLiteral("MS"), QStringLiteral("1000")};
    QCommandLineOption answerLimit{
        QStringLiteral("answer-limit"),
        QStringLiteral("The slowest answer the timing check accepts, after the frame has left "
                       "the line, 1 to 10000 ms (default 500)."),
        QStringLiteral("MS"), QStringLiteral("500")};
    QCommandLineOption slowPauses{
        QStringLiteral("slow-pauses"),
        QStringLiteral("Pauses between the pieces of a slowly written frame, comma-separated, "
                       "0 to 10000 ms (default 5,50,500)."),
        QStringLiteral("LIST"), QStringLiteral("5,50,500")};
    QCommandLineOption slowTolerance{
        QStringLiteral("slow-tolerance"),
        QStringLiteral("The longest of those pauses a sign must tolerate (default 50 ms)."),
        QStringLiteral("MS"), QStringLiteral("50")};
    QCommandLineOption check{QStringLiteral("check"),
                             QStringLiteral("Run only these checks (comma-separated, may be "
                                            "repeated); the others are skipped."),
                             QStringLiteral("NAME")};
    QCommandLineOption skip{QStringLiteral("skip"),
                            QStringLiteral("Skip these checks (comma-separated, may be "
                                           "repeated)."),
                            QStringLiteral("NAME")};
    QCommandLineOption version{QStringLiteral("version"),
                               QStringLiteral("Show the version and exit.")};
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")},
                            QStringLiteral("Show this help.")};

    Parser() {
        parser.setApplicationDescription(
            QStringLiteral("Certifies a message display sign: runs a fixed battery of checks "
                           "(frames it must acknowledge, frames it must refuse, noise, split "
                           "writes, addresses, answer time) and reports each with its verdict "
                           "and evidence. Exit status: 0 every check passed, 1 a check failed, "
                           "2 usage error, 3 the link could not be opened."));
        parser.addOptions({serial,        speed,   parity,         noParity,    udp,
                           tcp,           address, onlyOwnAddress, json,        junit,
                           label,         report,  answerWait,     answerLimit, slowPauses,
                           slowTolerance, check,   skip,           version,     help});
    }
};

std::optional<int> Number(const QString& text, int min, int max) {
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 10);
    if (!ok || value < min || value > max)
        return std::nullopt;
    return value;
}

// HOST:PORT with a dotted-quad IPv4 host (or localhost) and a port from 1 to 65535.
bool ParseHostPort(const QString& text, QString& host, int& port) {
    const qsizetype colon = text.lastIndexOf(u':');
    if (colon <= 0)
        return false;
    host = text.left(colon);
    if (host == QLatin1String("localhost"))
        host = QStringLiteral("127.0.0.1");
    QHostAddress ip;
    static const QRegularExpression dottedQuad(QStringLiteral(R"(^\d{1,3}(\.\d{1,3}){3}$)"));
    if (!dottedQuad.match(host).hasMatch() || !ip.setAddress(host) ||
        ip.protocol() != QAbstractSocket::IPv4Protocol)
        return false;
    host = ip.toString();
    const auto p = Number(text.mid(colon + 1), 1, 65535);
    if (!p)
        return false;
    port = *p;
    return true;
}

} // namespace

QString CertifyUsage() {
    Parser p;
    QString text = p.parser.helpText();
    // The parser names the program alone; the battery is one of its commands.
    text.replace(QRegularExpression(QStringLiteral("^Usage: \\S+")),
                 QStringLiteral("Usage: kalvor-cli certify"));
    return text;
}

int RunCertifyCommand(const QStringList& arguments, const std::function<bool()>& stopRequested) {
    QString error;
    const auto commandLine = ParseCertifyCommandLine(
        QStringList{QStringLiteral("kalvor-cli certify")} + arguments, error);
    if (!commandLine) {
        std::cerr << "kalvor-cli certify: " << error.toStdString() << "\n"
                  << "Try 'kalvor-cli certify --help'.\n";
        return kExitUsage;
    }
    if (commandLine->help) {
        std::cout << CertifyUsage().toStdString();
        return kExitPassed;
    }
    if (commandLine->version) {
        const std::string_view version = res::LoadString(res::IDS_VERSION);
        std::cout << "kalvor-cli " << version << "\n";
        return kExitPassed;
    }
    // A device path stands in for COM1, the way KALVOR_COM1 points COM1 at a device.
    if (!commandLine->serialPath.isEmpty())
        qputenv("KALVOR_COM1", QFile::encodeName(commandLine->serialPath));
    CertifyOptions options = commandLine->options;
    options.stopRequested = stopRequested;
    return RunCertify(options, std::cout, std::cerr);
}

std::optional<CertifyCommandLine> ParseCertifyCommandLine(const QStringList& arguments,
                                                          QString& error) {
    Parser p;
    if (!p.parser.parse(arguments)) {
        // In the words of the other commands: "unknown option '--bogus'".
        error = p.parser.errorText();
        static const QRegularExpression unknown(
            QStringLiteral("^Unknown options?:? '([^']*)'\\.?$"));
        static const QRegularExpression missing(
            QStringLiteral("^Missing value after '([^']*)'\\.?$"));
        if (const auto m = unknown.match(error); m.hasMatch()) {
            const QString name = m.captured(1).split(u',').constFirst().trimmed();
            error = QStringLiteral("unknown option '%1%2'")
                        .arg(name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--"), name);
        } else if (const auto m2 = missing.match(error); m2.hasMatch()) {
            error = QStringLiteral("option '%1' needs a value").arg(m2.captured(1));
        }
        return std::nullopt;
    }
    CertifyCommandLine cl;
    if (p.parser.isSet(p.help)) {
        cl.help = true;
        return cl;
    }
    if (p.parser.isSet(p.version)) {
        cl.version = true;
        return cl;
    }
    if (!p.parser.positionalArguments().isEmpty()) {
        error = QStringLiteral("unexpected argument: %1").arg(p.parser.positionalArguments()[0]);
        return std::nullopt;
    }
    const auto bad = [&error](const QString& option, const QString& value) {
        error = QStringLiteral("--%1 '%2' is not a valid value").arg(option, value);
        return std::nullopt;
    };
    // "--address 200 is outside 48 to 127", as every command says it.
    const auto outside = [&error](const QString& option, const QString& value, int min, int max) {
        bool number = false;
        value.trimmed().toLongLong(&number);
        error = number ? QStringLiteral("--%1 %2 is outside %3 to %4")
                             .arg(option, value.trimmed())
                             .arg(min)
                             .arg(max)
                       : QStringLiteral("--%1 '%2' is not a whole number from %3 to %4")
                             .arg(option, value)
                             .arg(min)
                             .arg(max);
        return std::nullopt;
    };

    const int links =
        int(p.parser.isSet(p.serial)) + int(p.parser.isSet(p.udp)) + int(p.parser.isSet(p.tcp));
    if (links != 1) {
        error = links == 0 ? QStringLiteral("no link: give --serial, --udp or --tcp")
                           : QStringLiteral("one link at a time: --serial, --udp or --tcp");
        return std::nullopt;
    }
    if (p.parser.isSet(p.parity) && p.parser.isSet(p.noParity)) {
        error = QStringLiteral("--parity and --no-parity exclude each other");
        return std::nullopt;
    }

    CertifyOptions& o = cl.options;
    FormValues& form = o.form;
    if (p.parser.isSet(p.serial)) {
        form.linkMode = LinkMode::Serial;
        const QString value = p.parser.value(p.serial);
        static const QRegularExpression com(QStringLiteral(R"(^COM(\d+)$)"),
                                            QRegularExpression::CaseInsensitiveOption);
        const QRegularExpressionMatch m = com.match(value);
        QString device;
        if (m.hasMatch()) {
            const auto n = Number(m.captured(1), 1, kComPortCount);
            if (!n) {
                error = QStringLiteral("--serial %1: the COM ports are COM1 to COM%2")
                            .arg(value)
                            .arg(kComPortCount);
                return std::nullopt;
            }
            form.serial.portIndex = *n - 1;
            device = QStringLiteral("COM%1 (%2)").arg(*n).arg(ComDevicePath(*n - 1));
        } else if (!value.isEmpty()) {
            cl.serialPath = value;
            form.serial.portIndex = 0;
            device = value;
        } else {
            return bad(QStringLiteral("serial"), value);
        }
        const auto speed = Number(p.parser.value(p.speed), 1, 1'000'000);
        const auto it =
            speed ? std::find(kSpeeds.begin(), kSpeeds.end(), quint32(*speed)) : kSpeeds.end();
        if (it == kSpeeds.end()) {
            error = QStringLiteral("--speed %1 is not one of 300, 1200, 2400, 4800, 9600 and 19200")
                        .arg(p.parser.value(p.speed));
            return std::nullopt;
        }
        form.serial.speedIndex = int(it - kSpeeds.begin());
        form.serial.useParity = !p.parser.isSet(p.noParity);
        o.linkName = QStringLiteral("%1 at %2 Bd %3")
                         .arg(device)
                         .arg(*speed)
                         .arg(form.serial.useParity ? QStringLiteral("7E1") : QStringLiteral("8N1"))
                         .toStdString();
    } else {
        const bool udp = p.parser.isSet(p.udp);
        const QString value = p.parser.value(udp ? p.udp : p.tcp);
        QString host;
        int port = 0;
        if (!ParseHostPort(value, host, port))
            return bad(udp ? QStringLiteral("udp") : QStringLiteral("tcp"), value);
        form.linkMode = udp ? LinkMode::Udp : LinkMode::Tcp;
        form.ipText = host.toStdString();
        form.targetPortText = std::to_string(port);
        o.linkName = (udp ? "udp " : "tcp ") + host.toStdString() + ":" + std::to_string(port);
        if (p.parser.isSet(p.speed) || p.parser.isSet(p.parity) || p.parser.isSet(p.noParity)) {
            error = QStringLiteral("--speed, --parity and --no-parity go with --serial");
            return std::nullopt;
        }
    }

    const auto address = Number(p.parser.value(p.address), kFirstAddress, kLastAddress);
    if (!address)
        return outside(QStringLiteral("address"), p.parser.value(p.address), kFirstAddress,
                       kLastAddress);
    form.address = *address;
    o.onlyOwnAddress = p.parser.isSet(p.onlyOwnAddress);
    o.json = p.parser.isSet(p.json);
    o.junitPath = p.parser.value(p.junit).toStdString();
    if (p.parser.isSet(p.junit) && o.junitPath.empty())
        return bad(QStringLiteral("junit"), QString());
    for (const QString& text : p.parser.values(p.label)) {
        const qsizetype eq = text.indexOf(u'=');
        if (eq <= 0)
            return bad(QStringLiteral("label"), text);
        o.labels.emplace_back(text.left(eq).toStdString(), text.mid(eq + 1).toStdString());
    }
    o.reportPath = p.parser.value(p.report).toStdString();
    if (p.parser.isSet(p.report) && o.reportPath.empty())
        return bad(QStringLiteral("report"), QString());

    const auto wait = Number(p.parser.value(p.answerWait), int(kMinAnswerWait.count()),
                             int(kMaxAnswerWait.count()));
    if (!wait)
        return outside(QStringLiteral("answer-wait"), p.parser.value(p.answerWait),
                       int(kMinAnswerWait.count()), int(kMaxAnswerWait.count()));
    o.answerWait = Milliseconds(*wait);
    const auto limit = Number(p.parser.value(p.answerLimit), 1, int(kMaxAnswerWait.count()));
    if (!limit)
        return outside(QStringLiteral("answer-limit"), p.parser.value(p.answerLimit), 1,
                       int(kMaxAnswerWait.count()));
    o.answerLimit = Milliseconds(*limit);

    o.slowPauses.clear();
    const QStringList pauses = p.parser.value(p.slowPauses).split(u',', Qt::SkipEmptyParts);
    if (pauses.size() > kMaxSlowPauses)
        return bad(QStringLiteral("slow-pauses"), p.parser.value(p.slowPauses));
    for (const QString& item : pauses) {
        const auto pause = Number(item, 0, int(kMaxSlowPause.count()));
        if (!pause)
            return outside(QStringLiteral("slow-pauses"), item, 0, int(kMaxSlowPause.count()));
        o.slowPauses.push_back(Milliseconds(*pause));
    }
    const auto tolerance = Number(p.parser.value(p.slowTolerance), 0, int(kMaxSlowPause.count()));
    if (!tolerance)
        return outside(QStringLiteral("slow-tolerance"), p.parser.value(p.slowTolerance), 0,
                       int(kMaxSlowPause.count()));
    o.slowTolerance = Milliseconds(*tolerance);

    const std::vector<std::string> known = CheckIds();
    const auto names = [&](const QCommandLineOption& option, std::vector<std::string>& into) {
        for (const QString& value : p.parser.values(option))
            for (const QString& name : value.split(u',', Qt::SkipEmptyParts)) {
                const std::string id = name.trimmed().toStdString();
                if (std::find(known.begin(), known.end(), id) == known.end()) {
                    QStringList all;
                    for (const std::string& k : known)
                        all << QString::fromStdString(k);
                    error = QStringLiteral("--%1 %2: no such check (the checks are %3)")
                                .arg(option.names().constFirst(), name.trimmed(),
                                     all.join(QStringLiteral(", ")));
                    return false;
                }
                into.push_back(id);
            }
        return true;
    };
    if (!names(p.check, o.onlyChecks) || !names(p.skip, o.skipChecks))
        return std::nullopt;
    return cl;
}

} // namespace kalvor::certify
