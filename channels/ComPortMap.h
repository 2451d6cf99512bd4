// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "Rs485.h"
#include "SerialDevices.h"
#include "SerialSettings.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

#include <array>
#include <optional>

// The user's COM numbers: which device each of COM1 to COM20 stands for, kept in a small JSON
// file in the user's configuration folder. A device is remembered by its stable name under
// /dev/serial/by-id (and by-path) when it has one, so that an adapter that comes back as
// another ttyUSB keeps its number.
namespace kalvor {

// One device a COM number stands for.
struct ComAssignment {
    QString byId;   // name under by-id
    QString byPath; // name under by-path
    QString path;   // the device as typed, or as last seen

    bool operator==(const ComAssignment&) const = default;

    // The device this assignment is, among the devices there are.
    bool Matches(const SerialDevice& device) const;
    // Where the device is looked for now: its by-id link, or its by-path link when it has no
    // by-id name or when that name is shared by two adapters, else the path.
    QString PathIn(const SerialRoots& roots, const QSet<QString>& sharedByIds) const;
    // How it is shown: the stable name when there is one, else the path.
    QString Shown(const SerialRoots& roots) const;

    static ComAssignment ForDevice(const SerialDevice& device);
};

// The lowest COM number a new adapter gets; COM1 and COM2 stay the machine's own ports.
inline constexpr int kFirstAutoComNumber = 3;

class CComPortMap {
public:
    // COM numbers are 1 to 20.
    const std::optional<ComAssignment>& At(int comNumber) const;
    // The device gets the number; it leaves any other number it had.
    void Assign(int comNumber, const ComAssignment& assignment);
    // Back to the default device. The device is remembered as one the user numbers himself, so
    // that it is not numbered again when it is next seen.
    void Unassign(int comNumber);
    // The number of the device, 0 when it has none.
    int NumberOf(const SerialDevice& device) const;
    // Whether the device has a number or was left without one by the user.
    bool Knows(const SerialDevice& device) const;
    // The lowest number from COM3 up that has no device and no KALVOR_COM<n>; 0 when none.
    int FirstFreeNumber() const;
    bool IsEmpty() const;
    // How COM<comNumber>'s line is shared (RS-485 mode, echo), beside its device.
    ComLine Line(int comNumber) const;
    void SetLine(int comNumber, const ComLine& line);

    QByteArray ToJson() const;
    // Reads a file's contents; on a fault returns nothing and says why. otherFormat, when
    // given, tells a mapping of another format version (a newer Kalvor's) from a damaged one.
    static std::optional<CComPortMap> FromJson(const QByteArray& json, QString& why,
                                               bool* otherFormat = nullptr);

    // Another Kalvor may have saved the file since this one read it (base): the file as it is
    // now (theirs) with this one's changes since base (mine) on top. A number both changed
    // takes this one's device.
    static CComPortMap Merged(const CComPortMap& base, const CComPortMap& mine,
                              const CComPortMap& theirs);

    bool operator==(const CComPortMap&) const = default;

private:
    std::array<std::optional<ComAssignment>, kComPortCount> m_ports;
    QList<ComAssignment> m_unnumbered;
    std::array<ComLine, kComPortCount> m_lines{};
};

} // namespace kalvor
