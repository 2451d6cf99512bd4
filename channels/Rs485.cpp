// SPDX-License-Identifier: GPL-3.0-or-later

#include "Rs485.h"

#include "ComPortRegistry.h"

#include <QJsonObject>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <sys/ioctl.h>

namespace kalvor {

namespace {

// Each method returns 0 on success and errno otherwise. Set() copies the config because the
// ioctl() takes a non-const pointer.
class CSystemRs485Device final : public IRs485Device {
public:
    int Get(int fd, serial_rs485& out) override {
        return ::ioctl(fd, TIOCGRS485, &out) == 0 ? 0 : errno;
    }
    int Set(int fd, const serial_rs485& config) override {
        serial_rs485 copy = config;
        return ::ioctl(fd, TIOCSRS485, &copy) == 0 ? 0 : errno;
    }
};

// Process-wide, with no lock. While set, ResolveComLine returns it for every COM number.
std::optional<ComLine> g_override;

// A null value (a word written without "=") means 1. Only "1" and "0" are accepted otherwise. Any
// other text gives nullopt, which the caller turns into an error.
std::optional<bool> Flag(const QString& value) {
    if (value.isNull() || value == QLatin1String("1"))
        return true;
    if (value == QLatin1String("0"))
        return false;
    return std::nullopt;
}

// Turns the errno from Get or Set into one line of advice. ENOTTY and EINVAL get their own
// wording; every other errno gets its system text.
QString Refusal(int error, const QString& where) {
    switch (error) {
    case ENOTTY:
        return QStringLiteral("%1 has no RS-485 mode: its driver refuses TIOCSRS485 (ENOTTY). "
                              "Turn RS-485 off for this port, or use a UART or an adapter "
                              "that supports it (many USB adapters switch direction by "
                              "themselves and need it off).")
            .arg(where);
    case EINVAL:
        return QStringLiteral("%1 refused these RS-485 settings (EINVAL): its driver does not "
                              "support them. Try other RTS levels or delays, or turn RS-485 "
                              "off for this port.")
            .arg(where);
    default:
        return QStringLiteral("%1: the RS-485 mode could not be set: %2.")
            .arg(where, QString::fromLocal8Bit(std::strerror(error)));
    }
}

} // namespace

// One function-local instance, made on first call, shared by every CRs485Mode built with the
// default argument.
IRs485Device& SystemRs485Device() {
    static CSystemRs485Device device;
    return device;
}

// Starts from the defaults with enabled set, so an empty list or one of only commas gives the
// defaults. Words are matched case-insensitively, and a later word overrides an earlier one.
// "rts_on_send=0, RTS_DELAY_BEFORE_SEND=5" gives rtsOnSend false and delayBeforeSendMs 5. The
// first bad item stops parsing, with why naming it.
std::optional<Rs485Options> ParseRs485List(const QString& list, QString& why) {
    Rs485Options o;
    o.enabled = true;
    for (const QString& item : list.split(u',', Qt::SkipEmptyParts)) {
        const QString word = item.section(u'=', 0, 0).trimmed().toUpper();
        const QString value = item.contains(u'=') ? item.section(u'=', 1).trimmed() : QString();
        const auto delay = [&](unsigned& into) {
            bool ok = false;
            // A delay must be a decimal number from 0 to kMaxRs485DelayMs. "1001", "-1", "5ms" and
            // a word without "=" all fail the check.
            const unsigned ms = value.toUInt(&ok, 10);
            if (!ok || ms > kMaxRs485DelayMs) {
                why = QStringLiteral("%1 takes a delay in milliseconds from 0 to %2")
                          .arg(word)
                          .arg(kMaxRs485DelayMs);
                return false;
            }
            into = ms;
            return true;
        };
        const auto flag = [&](bool& into) {
            const std::optional<bool> f = Flag(value);
            if (!f) {
                why = QStringLiteral("%1 takes 0 or 1").arg(word);
                return false;
            }
            into = *f;
            return true;
        };
        // ok stays false for an unknown word, whose message is set in the last branch.
        bool ok = false;
        if (word == QLatin1String("RTS_ON_SEND"))
            ok = flag(o.rtsOnSend);
        else if (word == QLatin1String("RTS_AFTER_SEND"))
            ok = flag(o.rtsAfterSend);
        else if (word == QLatin1String("RTS_DELAY_BEFORE_SEND"))
            ok = delay(o.delayBeforeSendMs);
        else if (word == QLatin1String("RTS_DELAY_AFTER_SEND"))
            ok = delay(o.delayAfterSendMs);
        else if (word == QLatin1String("RX_DURING_TX"))
            ok = flag(o.rxDuringTx);
        else
            why = QStringLiteral("\"%1\" is none of RTS_ON_SEND, RTS_AFTER_SEND, "
                                 "RTS_DELAY_BEFORE_SEND, RTS_DELAY_AFTER_SEND, RX_DURING_TX")
                      .arg(item.trimmed());
        if (!ok)
            return std::nullopt;
    }
    return o;
}

// Always writes all five words and never the enabled flag, since ParseRs485List sets that itself.
// The defaults come out as
// RTS_ON_SEND=1,RTS_AFTER_SEND=0,RTS_DELAY_BEFORE_SEND=0,RTS_DELAY_AFTER_SEND=0,RX_DURING_TX=0.
QString Rs485List(const Rs485Options& o) {
    return QStringLiteral("RTS_ON_SEND=%1,RTS_AFTER_SEND=%2,RTS_DELAY_BEFORE_SEND=%3,"
                          "RTS_DELAY_AFTER_SEND=%4,RX_DURING_TX=%5")
        .arg(o.rtsOnSend ? 1 : 0)
        .arg(o.rtsAfterSend ? 1 : 0)
        .arg(o.delayBeforeSendMs)
        .arg(o.delayAfterSendMs)
        .arg(o.rxDuringTx ? 1 : 0);
}

// Only the four flags named here are cleared and set again from the options. Every other flag bit
// and field keeps what the device reported in before. The delays are copied in milliseconds as
// given.
serial_rs485 KernelRs485(const Rs485Options& o, const serial_rs485& before) {
    serial_rs485 c = before;
    c.flags &= ~(SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND | SER_RS485_RTS_AFTER_SEND |
                 SER_RS485_RX_DURING_TX);
    if (o.enabled)
        c.flags |= SER_RS485_ENABLED;
    if (o.rtsOnSend)
        c.flags |= SER_RS485_RTS_ON_SEND;
    if (o.rtsAfterSend)
        c.flags |= SER_RS485_RTS_AFTER_SEND;
    if (o.rxDuringTx)
        c.flags |= SER_RS485_RX_DURING_TX;
    c.delay_rts_before_send = o.delayBeforeSendMs;
    c.delay_rts_after_send = o.delayAfterSendMs;
    return c;
}

bool CRs485Mode::Apply(int fd, const Rs485Options& options, const QString& where, QString& why) {
    // m_fd is cleared first, so a failed Apply leaves Active() false and Restore() a no-op. The
    // Set only happens after a successful Get, because the Get supplies the fields KernelRs485
    // keeps.
    m_fd = -1;
    serial_rs485 before{};
    int error = m_device->Get(fd, before);
    if (error == 0)
        error = m_device->Set(fd, KernelRs485(options, before));
    if (error != 0) {
        why = Refusal(error, where);
        return false;
    }
    m_fd = fd;
    m_before = before;
    return true;
}

void CRs485Mode::Restore() {
    if (m_fd < 0)
        return;
    // The error from Set is ignored. Clearing m_fd makes a second Restore() do nothing.
    m_device->Set(m_fd, m_before);
    m_fd = -1;
}

ComLine ResolveComLine(int comNumber) {
    if (g_override)
        return *g_override;
    // With no override and no active registry, the result is a default ComLine: RS-485 off and no
    // echo.
    const CComPortRegistry* registry = CComPortRegistry::Active();
    return registry ? registry->Map().Line(comNumber) : ComLine{};
}

void SetComLineOverride(const std::optional<ComLine>& line) {
    g_override = line;
}

std::optional<ComLine> ComLineOverride() {
    return g_override;
}

QJsonArray ComLinesToJson(const std::array<ComLine, 20>& lines) {
    QJsonArray list;
    // Array index i is written as COM i+1. Lines with neither RS-485 nor echo are left out, and
    // "rs485" is written only when the mode is enabled.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const ComLine& line = lines[i];
        if (!line.Shared())
            continue;
        QJsonObject o{{QStringLiteral("com"), int(i + 1)}, {QStringLiteral("echo"), line.echo}};
        if (line.rs485.enabled)
            o.insert(QStringLiteral("rs485"), Rs485List(line.rs485));
        list.append(o);
    }
    return list;
}

bool ComLinesFromJson(const QJsonValue& value, std::array<ComLine, 20>& lines, QString& why) {
    // lines is reset first, so a missing value means every line off. On a fault, lines keeps the
    // entries read before it.
    lines = {};
    if (value.isUndefined())
        return true;
    if (!value.isArray()) {
        why = QStringLiteral("\"lines\" is not a list");
        return false;
    }
    for (const QJsonValue& entry : value.toArray()) {
        const QJsonObject o = entry.toObject();
        const QJsonValue com = o.value(QStringLiteral("com"));
        // Only a whole number is taken: 3 or 3.0 give 3, while 3.5 or "3" give 0 and are refused.
        // A non-object entry has no "com" and is refused as well.
        const int n = com.isDouble() && com.toDouble() == double(com.toInt()) ? com.toInt() : 0;
        if (!entry.isObject() || n < 1 || n > int(lines.size())) {
            why = QStringLiteral("a line's \"com\" is not a number from 1 to %1").arg(lines.size());
            return false;
        }
        ComLine line;
        const QJsonValue echo = o.value(QStringLiteral("echo"));
        const QJsonValue rs485 = o.value(QStringLiteral("rs485"));
        // An absent "echo" reads as false. An absent "rs485" leaves the mode off. A value of the
        // wrong JSON type is an error rather than falling back to the default.
        if ((!echo.isUndefined() && !echo.isBool()) ||
            (!rs485.isUndefined() && !rs485.isString())) {
            why = QStringLiteral("COM%1's line: \"echo\" is not true or false, or \"rs485\" not a "
                                 "text")
                      .arg(n);
            return false;
        }
        line.echo = echo.toBool();
        if (rs485.isString()) {
            QString wrong;
            const auto options = ParseRs485List(rs485.toString(), wrong);
            if (!options) {
                why = QStringLiteral("COM%1's RS-485 settings: %2").arg(n).arg(wrong);
                return false;
            }
            line.rs485 = *options;
        }
        // If a COM number appears twice, the later entry replaces the earlier one.
        lines[std::size_t(n - 1)] = line;
    }
    return true;
}

} // namespace kalvor
