// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QString>

#include <vector>

// The serial devices behind COM1 to COM20, for `kalvor-cli ports`, and who holds a device
// that is busy.
namespace kalvor::cli {

struct ComPortEntry {
    int comNumber = 0;
    QString devicePath;  // as COM<n> names it
    QString device;      // the device itself, symbolic links resolved
    QString stableName;  // a name under the stable-names folder that leads to it, if any
    QString description; // what the system says the device is, if anything
};

// The device path that COM<n> names (n = 1 to 20). The one place `ports` asks.
QString ComPortDevicePath(int comNumber);

// Every COM number whose device exists and is a character device, in COM order.
// stableRoot is the folder of stable names (/dev/serial/by-id).
std::vector<ComPortEntry>
ListComPorts(const QString& stableRoot = QStringLiteral("/dev/serial/by-id"));

// Who holds the device, other than this program: the process that has it locked, as serial
// programs lock a device they use ("picocom (pid 812)"); without a lock, every process that
// has it open, joined with ", ". Empty when none is found (or /proc does not tell).
// The serial port's reason for not opening, for a terminal: it names what the user gave
// (--serial PATH rather than the variable that carries it), gives no advice that only the window
// can follow, and stays on one line. devicePath: the --serial PATH, or empty for COMn.
QString TerminalOpenError(QString why, const QString& devicePath);

QString DeviceHolders(const QString& devicePath);

} // namespace kalvor::cli
