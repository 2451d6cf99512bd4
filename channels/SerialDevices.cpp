// SPDX-License-Identifier: GPL-3.0-or-later

#include "SerialDevices.h"

#include <QDir>
#include <QFileInfo>
#include <QSerialPortInfo>

#include <algorithm>
#include <map>

namespace kalvor {

namespace {

SerialRoots g_defaultRoots;

// The links of a folder such as by-id: name -> device node they lead to. Links that lead
// nowhere are left out. Sorted by name, so that a device with two names keeps the same one.
std::map<QString, QString> Links(const QString& folder) {
    std::map<QString, QString> links;
    if (folder.isEmpty())
        return links;
    const QDir dir(folder);
    for (const QFileInfo& entry :
         dir.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name)) {
        const QString target = entry.canonicalFilePath();
        if (!target.isEmpty())
            links.emplace(entry.fileName(), target);
    }
    return links;
}

QString Canonical(const QString& path) {
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? path : canonical;
}

QList<SystemPort> SystemPortsOf(const SerialRoots& roots) {
    return roots.systemPorts ? roots.systemPorts() : QList<SystemPort>{};
}

} // namespace

SerialRoots DefaultSerialRoots() {
    return g_defaultRoots;
}

void SetDefaultSerialRoots(const SerialRoots& roots) {
    g_defaultRoots = roots;
}

QList<SystemPort> SystemSerialPorts() {
    QList<SystemPort> ports;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        SystemPort port;
        port.device = info.systemLocation();
        port.description = info.description();
        port.manufacturer = info.manufacturer();
        port.serialNumber = info.serialNumber();
        if (info.hasVendorIdentifier())
            port.vendorId = info.vendorIdentifier();
        if (info.hasProductIdentifier())
            port.productId = info.productIdentifier();
        ports.append(port);
    }
    return ports;
}

bool SerialDevice::Pluggable() const {
    return !byId.isEmpty() || !byPath.isEmpty() || !sharedById.isEmpty() || vendorId >= 0;
}

QString SerialDevice::StablePath(const SerialRoots& roots) const {
    if (!byId.isEmpty())
        return QDir(roots.byId).filePath(byId);
    if (!byPath.isEmpty())
        return QDir(roots.byPath).filePath(byPath);
    return device;
}

QString SerialDevice::Summary() const {
    QStringList parts;
    if (!description.isEmpty())
        parts << description;
    if (!manufacturer.isEmpty() && manufacturer != description)
        parts << manufacturer;
    if (!serialNumber.isEmpty())
        parts << QStringLiteral("serial %1").arg(serialNumber);
    if (vendorId >= 0 && productId >= 0)
        parts << QStringLiteral("USB %1:%2")
                     .arg(vendorId, 4, 16, QLatin1Char('0'))
                     .arg(productId, 4, 16, QLatin1Char('0'));
    if (!sharedById.isEmpty())
        parts << QStringLiteral("by-id name %1 shared with another adapter: known by its "
                                "by-path name")
                     .arg(sharedById);
    return parts.join(QStringLiteral(", "));
}

QList<SerialDevice> ScanSerialDevices(const SerialRoots& roots, const QList<SystemPort>& system) {
    std::map<QString, SerialDevice> devices;
    for (const SystemPort& port : system) {
        SerialDevice& d = devices[Canonical(port.device)];
        d.device = Canonical(port.device);
        d.description = port.description;
        d.manufacturer = port.manufacturer;
        d.serialNumber = port.serialNumber;
        d.vendorId = port.vendorId;
        d.productId = port.productId;
    }
    for (const auto& [name, target] : Links(roots.byId)) {
        SerialDevice& d = devices[target];
        d.device = target;
        if (d.byId.isEmpty())
            d.byId = name;
    }
    for (const auto& [name, target] : Links(roots.byPath)) {
        SerialDevice& d = devices[target];
        d.device = target;
        if (d.byPath.isEmpty())
            d.byPath = name;
    }

    // The device manager gives two adapters with the same make, model and serial number (or
    // none) the same by-id name, and its link leads to one of them only. A USB device without
    // a by-id link whose twin has one: both are known by their by-path names.
    std::vector<std::pair<QString, QString>> shared; // device, by-id name
    for (const auto& [path, d] : devices) {
        if (d.vendorId < 0 || !d.byId.isEmpty())
            continue;
        for (const auto& [otherPath, other] : devices) {
            if (otherPath != path && !other.byId.isEmpty() && other.vendorId == d.vendorId &&
                other.productId == d.productId && other.serialNumber == d.serialNumber) {
                shared.emplace_back(path, other.byId);
                shared.emplace_back(otherPath, other.byId);
            }
        }
    }
    for (const auto& [path, name] : shared) {
        SerialDevice& d = devices[path];
        d.sharedById = name;
        d.byId.clear();
    }

    QList<SerialDevice> list;
    for (auto& [path, d] : devices)
        list.append(std::move(d));
    return list;
}

CSerialDeviceWatcher::CSerialDeviceWatcher(const SerialRoots& roots, QObject* parent)
    : QObject(parent), m_roots(roots) {
    m_settle.setSingleShot(true);
    m_settle.setInterval(kDeviceSettle);
    connect(&m_settle, &QTimer::timeout, this, &CSerialDeviceWatcher::Rescan);
    m_poll.setInterval(kDevicePoll);
    connect(&m_poll, &QTimer::timeout, this, &CSerialDeviceWatcher::Rescan);
    const auto changed = [this] {
        if (!m_settle.isActive())
            m_settle.start();
    };
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, changed);
}

const QList<SerialDevice>& CSerialDeviceWatcher::Devices() {
    if (!m_scanned) {
        m_scanned = true;
        m_devices = ScanSerialDevices(m_roots, SystemPortsOf(m_roots));
        WatchRoots();
    }
    return m_devices;
}

bool CSerialDeviceWatcher::Watching() {
    Devices();
    return !m_poll.isActive();
}

void CSerialDeviceWatcher::WatchRoots() {
    // The serial folders exist only while an adapter is plugged in: their parents are watched
    // too, so that they are seen to appear.
    QStringList wanted;
    bool all = true;
    for (const QString& root : {m_roots.dev, m_roots.byId, m_roots.byPath}) {
        if (root.isEmpty())
            continue;
        QString folder = root;
        // The nearest folder that exists, up to three levels (/dev/serial/by-id, /dev/serial,
        // /dev).
        for (int level = 0; level < 3 && !QFileInfo(folder).isDir(); ++level)
            folder = QFileInfo(folder).path();
        if (QFileInfo(folder).isDir())
            wanted << folder;
        else
            all = false;
    }
    wanted.removeDuplicates();
    const QStringList watched = m_watcher.directories();
    for (const QString& folder : watched)
        if (!wanted.contains(folder))
            m_watcher.removePath(folder);
    for (const QString& folder : wanted)
        if (!watched.contains(folder) && !m_watcher.addPath(folder))
            all = false;
    if (all)
        m_poll.stop();
    else if (!m_poll.isActive())
        m_poll.start();
}

void CSerialDeviceWatcher::Rescan() {
    if (!m_scanned) { // nobody has seen a list yet: the first one is no change
        Devices();
        return;
    }
    WatchRoots();
    QList<SerialDevice> now = ScanSerialDevices(m_roots, SystemPortsOf(m_roots));
    if (now == m_devices)
        return;
    m_devices = std::move(now);
    emit devicesChanged();
}

} // namespace kalvor
