// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QJsonArray>
#include <QString>

#include <linux/serial.h>

#include <array>
#include <optional>

// A shared line: the RS-485 mode of a UART (the kernel drives RTS around each transmission)
// and the adapter's echo, per COM number.
//
// The mode is set with TIOCSRS485 when the port opens and put back as it was when the tool
// closes it. The option words are those Linux serial users already type (tio's):
//   RTS_ON_SEND=0|1, RTS_AFTER_SEND=0|1, RTS_DELAY_BEFORE_SEND=ms, RTS_DELAY_AFTER_SEND=ms,
//   RX_DURING_TX
// A word without a value means 1. An empty list is RTS_ON_SEND=1,RTS_AFTER_SEND=0: RTS high
// while sending, no delays, the receiver blanked while sending.
namespace kalvor {

struct Rs485Options {
    bool enabled = false;
    bool rtsOnSend = true;
    bool rtsAfterSend = false;
    unsigned delayBeforeSendMs = 0;
    unsigned delayAfterSendMs = 0;
    bool rxDuringTx = false;

    bool operator==(const Rs485Options&) const = default;
};

// How one COM number's line is shared.
struct ComLine {
    Rs485Options rs485;
    bool echo = false; // the adapter echoes what it sends: read the echo back before the answer

    bool operator==(const ComLine&) const = default;
    bool Shared() const { return rs485.enabled || echo; }
};

inline constexpr unsigned kMaxRs485DelayMs = 1000;

// Reads a list of option words (see above); the result is enabled. On a mistake: nothing, and
// why in one line.
std::optional<Rs485Options> ParseRs485List(const QString& list, QString& why);
// The options as a list of words, every word given: parses back to the same options.
QString Rs485List(const Rs485Options& options);

// The kernel's structure for the options, the rest taken from what the device had.
serial_rs485 KernelRs485(const Rs485Options& options, const serial_rs485& before);

// Where TIOCGRS485 and TIOCSRS485 go: the device, or a test's stand-in. 0, or the errno.
class IRs485Device {
public:
    virtual ~IRs485Device() = default;
    virtual int Get(int fd, serial_rs485& out) = 0;
    virtual int Set(int fd, const serial_rs485& config) = 0;
};
IRs485Device& SystemRs485Device();

// The RS-485 mode of one open port: set, and put back before the port closes.
class CRs485Mode {
public:
    explicit CRs485Mode(IRs485Device& device = SystemRs485Device()) : m_device(&device) {}
    // Reads what the device has, sets the options. False with the reason in plain words
    // (`where` names the port) when the device refuses: nothing is left half set.
    bool Apply(int fd, const Rs485Options& options, const QString& where, QString& why);
    // Puts back what the device had before Apply; nothing when Apply did not set anything.
    void Restore();
    // The device went away: nothing to put back.
    void Forget() { m_fd = -1; }
    bool Active() const { return m_fd >= 0; }

private:
    IRs485Device* m_device;
    int m_fd = -1;
    serial_rs485 m_before{};
};

// The line settings of COM<comNumber>: the override of this run when one is set (the
// --rs485 and echo options of the programs), otherwise the user's COM mapping.
ComLine ResolveComLine(int comNumber);
// Applies to every COM number of this process until cleared.
void SetComLineOverride(const std::optional<ComLine>& line);
std::optional<ComLine> ComLineOverride();

// The lines of COM1 to COM20 as the COM mapping file keeps them: a list of
// {"com": n, "rs485": "RTS_ON_SEND=1,...", "echo": true}, one for each COM that shares its line
// ("rs485" absent: RS-485 mode off). Reading: false with why on a fault.
QJsonArray ComLinesToJson(const std::array<ComLine, 20>& lines);
bool ComLinesFromJson(const QJsonValue& value, std::array<ComLine, 20>& lines, QString& why);

} // namespace kalvor
