// SPDX-License-Identifier: GPL-3.0-or-later

#include "SerialSettings.h"

#include "ComPortRegistry.h"
#include "PortCom.h"
#include "WaitLoop.h"

#include <QByteArray>

#include <iterator>

namespace kalvor {

// Reads KALVOR_COM<n> in the local 8-bit encoding. A variable that is unset and one set to an
// empty value both give an empty path, and callers treat that as not set.
QString EnvironmentComDevice(int comNumber) {
    const QByteArray override = qgetenv(("KALVOR_COM" + QByteArray::number(comNumber)).constData());
    return QString::fromLocal8Bit(override);
}

ComDevice ResolveComDevice(int portIndex) {
    // portIndex counts from 0 and COM numbers count from 1, so index 0 is COM1, and with no
    // override or mapping it falls back to /dev/ttyS0 (n - 1).
    const int n = portIndex + 1;
    const QString override = EnvironmentComDevice(n);
    if (!override.isEmpty())
        return {override, ComSource::Environment};
    // The mapping is used only when a registry is active and it maps this number to a non-empty
    // path.
    if (const CComPortRegistry* registry = CComPortRegistry::Active()) {
        const QString mapped = registry->MappedPath(n);
        if (!mapped.isEmpty())
            return {mapped, ComSource::Mapping};
    }
    return {QStringLiteral("/dev/ttyS%1").arg(n - 1), ComSource::Default};
}

QString ComDevicePath(int portIndex) {
    return ResolveComDevice(portIndex).path;
}

quint32 SelectedBaudRate(int speedIndex) {
    // A negative or too large index, such as -1 or 6, gives 9600.
    static constexpr quint32 kRates[] = {300, 1200, 2400, 4800, 9600, 19200};
    if (speedIndex < 0 || speedIndex >= int(std::size(kRates)))
        return 9600;
    return kRates[speedIndex];
}

int OpenPortWithSettings(CPortCom& port, const SerialSettings& settings) {
    if (port.IsOpen()) {
        port.Close();
        PauseKeepingPainted(kReopenPause);
    }
    // With parity on, the port gets 7 data bits and parity value 2; with it off, 8 data bits and
    // parity 0.
    const quint8 dataBits = settings.useParity ? 7 : 8;
    const quint8 parity = settings.useParity ? 2 : 0;
    return port.Open(settings.portIndex, SelectedBaudRate(settings.speedIndex), dataBits, parity);
}

void ReopenPortWithSettings(CPortCom& port, const SerialSettings& settings) {
    if (port.IsOpen())
        port.Close();
    // This pauses even when the port was not open. OpenPortWithSettings then finds it closed and
    // does not pause again; its result is dropped.
    PauseKeepingPainted(kReopenPause);
    OpenPortWithSettings(port, settings);
}

} // namespace kalvor
