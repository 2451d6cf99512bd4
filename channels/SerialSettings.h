// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "FormValues.h"

#include <QString>

#include <chrono>

// From the form's serial settings to an open port: COM naming on Linux, speeds and line format.
namespace kalvor {

class CPortCom;

inline constexpr std::chrono::milliseconds kReopenPause{100};
inline constexpr int kComPortCount = 20;

// Where the device of a COM number comes from.
enum class ComSource {
    Default,     // /dev/ttyS<n-1>
    Mapping,     // the user's COM mapping (Serial ports)
    Environment, // KALVOR_COM<n>
};

struct ComDevice {
    QString path;
    ComSource source = ComSource::Default;
};

// Device of COM<portIndex + 1>: the environment variable KALVOR_COM<n> when set, otherwise the
// device the user's COM mapping gives it (when a mapping is in use, see CComPortRegistry),
// otherwise /dev/ttyS<n-1>.
ComDevice ResolveComDevice(int portIndex);
QString ComDevicePath(int portIndex);

// The environment's device of COM<comNumber> (KALVOR_COM<n>), empty when not set.
QString EnvironmentComDevice(int comNumber);

// Baud rate of the Speed list's index: 300, 1200, 2400, 4800, 9600, 19200; 9600 otherwise.
quint32 SelectedBaudRate(int speedIndex);

// Closes an open port (then pauses 100 ms) and opens it with the settings.
// Returns what CPortCom::Open returned.
int OpenPortWithSettings(CPortCom& port, const SerialSettings& settings);

// A change of COM port, speed or parity: close if open, pause 100 ms, open with the settings.
void ReopenPortWithSettings(CPortCom& port, const SerialSettings& settings);

} // namespace kalvor
