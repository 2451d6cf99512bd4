// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "ComPortMap.h"
#include "SerialDevices.h"

#include <QObject>
#include <QSet>
#include <QString>

#include <memory>

// The user's COM mapping at work: loads it from the configuration folder, keeps it in step
// with the devices that come and go (a new adapter gets the lowest free number from COM3 up,
// as the original platform does), saves every change and tells ComDevicePath where each COM
// number leads. One registry is active in the process: the last one made.
namespace kalvor {

// $XDG_CONFIG_HOME/kalvor/serial-ports.json (~/.config/kalvor/serial-ports.json).
QString DefaultComMapFile();

// Whether this registry may change the mapping file. The command line only reads it: it never
// writes, moves or makes it.
enum class MapAccess { Change, ReadOnly };

class CComPortRegistry : public QObject {
    Q_OBJECT
public:
    explicit CComPortRegistry(const SerialRoots& roots = DefaultSerialRoots(),
                              const QString& file = DefaultComMapFile(), QObject* parent = nullptr);
    ~CComPortRegistry() override;

    // The registry ComDevicePath asks, or none.
    static const CComPortRegistry* Active();

    // Reads the file (a regular file of a bounded size: a FIFO or a device in its place is
    // not waited on). Returns a line for the activity log when it could not be read: the
    // mapping then starts empty and the unreadable file is kept aside, never overwritten (left
    // where it is with MapAccess::ReadOnly, and always when it is a mapping of another format
    // version, which is then never saved over); empty when it was read or when there is none
    // yet.
    QString Load(MapAccess access = MapAccess::Change);
    // Starts watching the devices and numbers the new ones.
    void Start();

    const SerialRoots& Roots() const { return m_watcher->Roots(); }
    const QList<SerialDevice>& Devices() const { return m_watcher->Devices(); }
    CSerialDeviceWatcher& Watcher() { return *m_watcher; }
    const CComPortMap& Map() const { return m_map; }
    QString FilePath() const { return m_file; }

    // Where the mapping sends COM<comNumber>; empty when it has no device there.
    QString MappedPath(int comNumber) const;
    // The device present now under COM<comNumber>'s mapping, if any.
    const SerialDevice* MappedDevice(int comNumber) const;
    // The discovered device at a path (any of its names), if any.
    const SerialDevice* DeviceAt(const QString& path) const;

    // COM<comNumber> stands for the device at path (a discovered device's name or any typed
    // path; a discovered device is remembered by its stable name). An empty path gives the
    // number back its default device. Saves; false with why when the path cannot be one.
    bool Assign(int comNumber, const QString& path, QString* why = nullptr);
    bool Unassign(int comNumber);
    // How COM<comNumber>'s line is shared; saved with the mapping.
    void SetLine(int comNumber, const ComLine& line);

signals:
    // The device of these COM numbers changed (by the user, or a new adapter was numbered).
    void mappingChanged(int comNumber);
    void devicesChanged();
    // A line for the activity log: a new adapter's number, a file that cannot be written, a
    // configuration folder other users may write to (once, at Start).
    void logLine(const QString& text);

private:
    void OnDevicesChanged();
    void NumberNewDevices();
    void Save();
    // Under the lock: the file read again, this one's changes put on it, written. Empty when
    // saved, else why not.
    QString MergeAndWrite(const QString& folder);
    QSet<QString> SharedByIds() const;

    QString m_file;
    CComPortMap m_map;
    CComPortMap m_base; // the file as last read or saved: what this one changed is m_map's
    QString m_folderWarning;
    bool m_readOnly = false;
    std::unique_ptr<CSerialDeviceWatcher> m_watcher;
    bool m_saveBlocked = false; // the file could not be read and was not moved aside
    bool m_saveFailureSaid = false;
    bool m_started = false;
};

} // namespace kalvor
