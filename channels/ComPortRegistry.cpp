// SPDX-License-Identifier: GPL-3.0-or-later

#include "ComPortRegistry.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <cstdio>

namespace kalvor {

namespace {

CComPortRegistry* g_active = nullptr;

// A mapping file is a few kilobytes; anything much larger is not one.
constexpr qint64 kMapFileMaxBytes = 1024 * 1024;

QString Canonical(const QString& path) {
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? path : canonical;
}

} // namespace

QString DefaultComMapFile() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QStringLiteral("kalvor/serial-ports.json"));
}

CComPortRegistry::CComPortRegistry(const SerialRoots& roots, const QString& file, QObject* parent)
    : QObject(parent), m_file(file), m_watcher(std::make_unique<CSerialDeviceWatcher>(roots)) {
    g_active = this;
    connect(m_watcher.get(), &CSerialDeviceWatcher::devicesChanged, this,
            &CComPortRegistry::OnDevicesChanged);
}

CComPortRegistry::~CComPortRegistry() {
    if (g_active == this)
        g_active = nullptr;
}

const CComPortRegistry* CComPortRegistry::Active() {
    return g_active;
}

QString CComPortRegistry::Load() {
    m_map = CComPortMap();
    m_saveBlocked = false;
    QFile file(m_file);
    if (!file.exists()) {
        std::fprintf(stderr,
                     "kalvor: no COM mapping yet (%s): COM1 to COM20 are /dev/ttyS0 to "
                     "/dev/ttyS19 until one is set in Serial ports\n",
                     qPrintable(m_file));
        return QString();
    }
    QString why;
    std::optional<CComPortMap> map;
    if (!file.open(QIODevice::ReadOnly)) {
        why = file.errorString();
    } else if (file.size() > kMapFileMaxBytes) {
        why = QStringLiteral("it is larger than %1 bytes").arg(kMapFileMaxBytes);
    } else {
        map = CComPortMap::FromJson(file.readAll(), why);
    }
    file.close();
    if (map) {
        m_map = *map;
        return QString();
    }
    // Kept aside, never overwritten: what the user had is not lost.
    const QString aside =
        QStringLiteral("%1.unreadable-%2")
            .arg(m_file, QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    if (QFile::rename(m_file, aside))
        return QStringLiteral("The COM mapping in %1 could not be read (%2): COM1 to COM20 start "
                              "from their defaults; the file was kept as %3.")
            .arg(m_file, why, aside);
    m_saveBlocked = true;
    return QStringLiteral("The COM mapping in %1 could not be read (%2): COM1 to COM20 start from "
                          "their defaults, and the file is left as it is (changes are not saved "
                          "over it).")
        .arg(m_file, why);
}

void CComPortRegistry::Start() {
    if (m_started)
        return;
    m_started = true;
    NumberNewDevices();
}

QSet<QString> CComPortRegistry::SharedByIds() const {
    QSet<QString> shared;
    for (const SerialDevice& d : Devices())
        if (!d.sharedById.isEmpty())
            shared.insert(d.sharedById);
    return shared;
}

QString CComPortRegistry::MappedPath(int comNumber) const {
    const std::optional<ComAssignment>& a = m_map.At(comNumber);
    if (!a)
        return QString();
    return a->PathIn(Roots(), SharedByIds());
}

const SerialDevice* CComPortRegistry::MappedDevice(int comNumber) const {
    const std::optional<ComAssignment>& a = m_map.At(comNumber);
    if (!a)
        return nullptr;
    for (const SerialDevice& d : Devices())
        if (a->Matches(d))
            return &d;
    return nullptr;
}

const SerialDevice* CComPortRegistry::DeviceAt(const QString& path) const {
    if (path.isEmpty())
        return nullptr;
    const QString canonical = Canonical(path);
    for (const SerialDevice& d : Devices())
        if (d.device == canonical || d.StablePath(Roots()) == path)
            return &d;
    return nullptr;
}

bool CComPortRegistry::Assign(int comNumber, const QString& path, QString* why) {
    if (comNumber < 1 || comNumber > kComPortCount) {
        if (why)
            *why = QStringLiteral("the ports are COM1 to COM%1").arg(kComPortCount);
        return false;
    }
    const QString trimmed = path.trimmed();
    if (trimmed.isEmpty())
        return Unassign(comNumber);
    if (!trimmed.startsWith(u'/')) {
        if (why)
            *why = QStringLiteral("a device path starts with / (for example /dev/ttyUSB0)");
        return false;
    }
    ComAssignment a;
    if (const SerialDevice* d = DeviceAt(trimmed))
        a = ComAssignment::ForDevice(*d);
    else
        a.path = trimmed;
    const int before = [&] {
        for (int n = 1; n <= kComPortCount; ++n)
            if (m_map.At(n) && *m_map.At(n) == a)
                return n;
        return 0;
    }();
    if (before == comNumber)
        return true;
    m_map.Assign(comNumber, a);
    Save();
    if (before != 0)
        emit mappingChanged(before);
    emit mappingChanged(comNumber);
    return true;
}

bool CComPortRegistry::Unassign(int comNumber) {
    if (!m_map.At(comNumber))
        return true;
    m_map.Unassign(comNumber);
    Save();
    emit mappingChanged(comNumber);
    return true;
}

void CComPortRegistry::SetLine(int comNumber, const ComLine& line) {
    if (m_map.Line(comNumber) == line)
        return;
    m_map.SetLine(comNumber, line);
    Save();
}

void CComPortRegistry::OnDevicesChanged() {
    NumberNewDevices();
    emit devicesChanged();
}

void CComPortRegistry::NumberNewDevices() {
    QList<int> numbered;
    for (const SerialDevice& d : Devices()) {
        if (!d.Pluggable() || m_map.Knows(d))
            continue;
        const int n = m_map.FirstFreeNumber();
        if (n == 0)
            break; // every number is taken: the dialog still lists the device
        m_map.Assign(n, ComAssignment::ForDevice(d));
        numbered << n;
        const QString summary = d.Summary();
        emit logLine(QStringLiteral("New serial device %1%2 is COM%3.")
                         .arg(d.StablePath(Roots()),
                              summary.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(summary))
                         .arg(n));
    }
    if (numbered.isEmpty())
        return;
    Save();
    for (int n : numbered)
        emit mappingChanged(n);
}

void CComPortRegistry::Save() {
    if (m_saveBlocked)
        return;
    QString why;
    if (!QDir().mkpath(QFileInfo(m_file).path())) {
        why = QStringLiteral("its folder cannot be made");
    } else {
        QSaveFile file(m_file);
        if (!file.open(QIODevice::WriteOnly) || file.write(m_map.ToJson()) < 0 || !file.commit())
            why = file.errorString();
    }
    if (why.isEmpty()) {
        m_saveFailureSaid = false;
        return;
    }
    if (m_saveFailureSaid)
        return;
    m_saveFailureSaid = true;
    emit logLine(QStringLiteral("The COM mapping could not be saved to %1 (%2): it holds until "
                                "Kalvor ends.")
                     .arg(m_file, why));
}

} // namespace kalvor
