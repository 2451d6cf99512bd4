// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "SerialLocks.h"
#include "SerialSettings.h"

#include <QString>

#include <optional>

// Why a COM port could not be opened, in plain words, with what the user can do about it.
namespace kalvor {

struct OpenFailure {
    enum class Kind { Missing, NotSerial, Busy, PermissionDenied, LockInTheWay };
    Kind kind = Kind::Missing;
    int comNumber = 1;
    QString path; // the device path as named
    ComSource source = ComSource::Default;

    // NotSerial: what the path is instead ("a regular file", "a folder", ...).
    // LockInTheWay: what is named like the lock file ("/run/lock/LCK..ttyS0 is a FIFO, not a
    // lock file").
    QString what;

    // Busy: the other program, when it could be found; heldHere when it is this process.
    std::optional<PortHolder> holder;
    bool heldHere = false;

    // PermissionDenied: the device's owner, group and mode, and the user's standing in the
    // group (a member per the group file whose session began before that, or not a member).
    QString owner;
    QString group;
    unsigned int mode = 0;
    QString user;
    bool memberButNotInSession = false;
};

// The key of the window that opens the Serial ports dialog, named in the texts.
inline constexpr char kSerialPortsShortcut[] = "Ctrl+Shift+P";

// The group that owns serial devices on Debian and its relatives.
inline constexpr char kSerialGroup[] = "dialout";

// One paragraph, without line breaks: the caller wraps it (WrapText) where it is shown.
QString DescribeOpenFailure(const OpenFailure& failure);

// Fills owner, group, mode and the user's standing in the group from the device node.
void FillPermissionFacts(const QString& device, OpenFailure& failure);

// "crw-rw----" for a mode.
QString ModeString(unsigned int mode);

// The state of a COM number's device as the Serial ports dialog shows it, found without
// opening the device (opening a serial port can reset what is connected to it).
enum class PortState { Present, Missing, Open, InUse, NoPermission, NotSerial };
struct PortStatus {
    PortState state = PortState::Missing;
    QString text; // "present", "missing", "open", "in use by another program (minicom, ...)"
};
// openHere: this window holds the port open on this device.
PortStatus ProbePortState(const QString& path, bool openHere, const CPortUsage& usage);

// Breaks a paragraph into lines of at most width characters at blanks (a longer word, a path
// say, gets a line of its own). Line breaks already in the text stay.
QString WrapText(const QString& text, int width = 72);

} // namespace kalvor
