// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QElapsedTimer>
#include <QFileSystemWatcher>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>

// The serial devices this machine has: the ports the system lists (QSerialPortInfo) and the
// stable names the device manager gives plugged-in adapters under /dev/serial/by-id (make,
// model and serial number) and /dev/serial/by-path (the USB socket). Adapters come and go
// while Kalvor runs; CSerialDeviceWatcher notices within a second.
namespace kalvor {

// A port as the system lists it.
struct SystemPort {
    QString device; // /dev/ttyUSB0
    QString description;
    QString manufacturer;
    QString serialNumber;
    int vendorId = -1; // USB ids, -1 when not known
    int productId = -1;
};

// The ports QSerialPortInfo lists.
QList<SystemPort> SystemSerialPorts();

// Where devices are looked for. Tests point these at folders of their own, and stand in for
// the system's list of ports.
struct SerialRoots {
    QString dev = QStringLiteral("/dev");
    QString byId = QStringLiteral("/dev/serial/by-id");
    QString byPath = QStringLiteral("/dev/serial/by-path");
    std::function<QList<SystemPort>()> systemPorts = SystemSerialPorts;
};

// The roots used when none are given; tests set them before making a window.
SerialRoots DefaultSerialRoots();
void SetDefaultSerialRoots(const SerialRoots& roots);

struct SerialDevice {
    QString device; // the device node, symbolic links resolved: /dev/ttyUSB0
    QString byId;   // its name under by-id; empty when it has none or shares it
    QString byPath; // its name under by-path
    // A by-id name two adapters share (same make, model and serial number, or none): it
    // cannot tell them apart, so such a device is known by its by-path name.
    QString sharedById;
    QString description;
    QString manufacturer;
    QString serialNumber;
    int vendorId = -1;
    int productId = -1;

    // An adapter that is plugged in (USB and the like): it has names under /dev/serial or USB
    // ids. Such a device gets a COM number of its own when first seen.
    bool Pluggable() const;
    // The name that finds this device again after a re-plug: its by-id path, else its by-path
    // path, else the device node.
    QString StablePath(const SerialRoots& roots) const;
    // "FT232R USB UART, FTDI, serial A50285BI, USB 0403:6001": what is known, for showing.
    QString Summary() const;

    bool operator==(const SerialDevice&) const = default;
};

// The devices under the roots, sorted by device node. The system's list is passed in, so that
// tests can stand in for the machine's adapters.
QList<SerialDevice> ScanSerialDevices(const SerialRoots& roots, const QList<SystemPort>& system);

// How long the watcher lets a burst of changes settle (a plug makes the node, then the device
// manager adds the names and the group a moment later).
inline constexpr std::chrono::milliseconds kDeviceSettle{150};
// Looked at this often when the folders cannot be watched.
inline constexpr std::chrono::milliseconds kDevicePoll{1000};

// Keeps the list of devices current: watches the roots (and polls once a second where a root
// cannot be watched) and rescans after a change. Scanning reads a few folders and the
// system's port list (every tty of the machine: thousands of system calls); it never waits
// for a device. Nothing is scanned or watched until the list is first asked for, so a
// program that uses no serial port never pays for it.
class CSerialDeviceWatcher : public QObject {
    Q_OBJECT
public:
    explicit CSerialDeviceWatcher(const SerialRoots& roots, QObject* parent = nullptr);

    const SerialRoots& Roots() const { return m_roots; }
    // The devices; the first call scans and starts watching.
    const QList<SerialDevice>& Devices();
    // Scans now; emits devicesChanged when the list differs from the one last given.
    void Rescan();
    // Whether the folders are watched (false: polled once a second). Starts watching.
    bool Watching();
    // Whether the devices were ever scanned.
    bool Scanned() const { return m_scanned; }

signals:
    void devicesChanged();

private:
    void WatchRoots();

    SerialRoots m_roots;
    bool m_scanned = false;
    QList<SerialDevice> m_devices;
    QFileSystemWatcher m_watcher;
    QTimer m_settle;
    QTimer m_poll;
};

} // namespace kalvor
