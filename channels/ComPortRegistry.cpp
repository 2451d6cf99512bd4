// SPDX-License-Identifier: GPL-3.0-or-later

#include "ComPortRegistry.h"

#include "PrivateFiles.h"
#include "SafeRead.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace kalvor {

namespace {

// Owns the live COM mapping. It loads the mapping file, gives each COM number's path and device,
// numbers new pluggable adapters as the device watcher reports them, and saves every change by
// merging it under a lock into whatever file is on disk. m_base is the map as last read or written
// and m_map the current one; their difference is what Merged replays onto the file's contents.
// Load resets the map and reads the file; Start turns on automatic numbering, which stays off
// without it so a read-only command line never writes. Active gives the most recently built
// registry until it is destroyed.
CComPortRegistry* g_active = nullptr;

// A mapping file is a few kilobytes; anything much larger is not one.
constexpr qint64 kMapFileMaxBytes = 1024 * 1024;

// Resolves links; a path that does not exist is kept as given.
QString Canonical(const QString& path) {
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? path : canonical;
}

} // namespace

QString DefaultComMapFile() {
    return QDir(ConfigFolder()).filePath(QStringLiteral("serial-ports.json"));
}

CComPortRegistry::CComPortRegistry(const SerialRoots& roots, const QString& file, QObject* parent)
    : QObject(parent), m_file(file), m_watcher(std::make_unique<CSerialDeviceWatcher>(roots)) {
    g_active = this;
    connect(m_watcher.get(), &CSerialDeviceWatcher::devicesChanged, this,
            &CComPortRegistry::OnDevicesChanged);
}

// Only the registry that is still active clears the pointer, so an older registry's destructor
// leaves a newer one in place.
CComPortRegistry::~CComPortRegistry() {
    if (g_active == this)
        g_active = nullptr;
}

const CComPortRegistry* CComPortRegistry::Active() {
    return g_active;
}

QString CComPortRegistry::Load(MapAccess access) {
    // Everything is reset first so a repeated Load starts clean: an empty map, saving allowed
    // again, and the access mode taken anew.
    m_map = CComPortMap();
    m_base = m_map;
    m_saveBlocked = false;
    m_readOnly = access == MapAccess::ReadOnly;
    const QString folder = QFileInfo(m_file).path();
    m_folderWarning = SharedFolderWarning(folder);
    if (!m_folderWarning.isEmpty())
        std::fprintf(stderr, "kalvor: %s\n", qPrintable(m_folderWarning));
    // In a folder others may write to, a link there is not theirs to give.
    const LinkPolicy links =
        FolderSharedWithOthers(folder) ? LinkPolicy::Refuse : LinkPolicy::Follow;
    const SmallFile file = ReadSmallFile(m_file, kMapFileMaxBytes, links);
    // A missing file is no fault: the defaults hold, nothing is returned, and the first save
    // creates the file.
    if (file.status == SmallFile::Status::Missing) {
        std::fprintf(stderr,
                     "kalvor: no COM mapping yet (%s): COM1 to COM20 are /dev/ttyS0 to "
                     "/dev/ttyS19 until one is set in Serial ports\n",
                     qPrintable(m_file));
        return QString();
    }
    QString why = file.why;
    bool otherFormat = false;
    std::optional<CComPortMap> map;
    // A read fault leaves map empty with file.why as the reason; a parse fault replaces it with
    // FromJson's reason.
    if (file.Ok())
        map = CComPortMap::FromJson(file.data, why, &otherFormat);
    if (map) {
        m_map = *map;
        m_base = m_map;
        return QString();
    }
    // Kept aside, never overwritten: what the user had is not lost. A mapping of another
    // format version is another Kalvor's, and the command line changes nothing.
    if (!otherFormat && !m_readOnly) {
        // The aside name is the file's path, then .unreadable- and the local time as
        // yyyyMMdd-HHmmss.
        const QString aside =
            QStringLiteral("%1.unreadable-%2")
                .arg(m_file,
                     QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
        // Once the file is renamed its path is free, so saves go ahead and write a fresh file
        // there.
        if (QFile::rename(m_file, aside))
            return QStringLiteral("The COM mapping in %1 could not be read (%2): COM1 to COM20 "
                                  "start from their defaults; the file was kept as %3.")
                .arg(m_file, why, aside);
    }
    // Reached for another format, for read-only access or when the rename failed; blocking saves
    // keeps the unread file from being replaced.
    m_saveBlocked = true;
    return QStringLiteral("The COM mapping in %1 could not be read (%2): COM1 to COM20 start from "
                          "their defaults, and the file is left as it is (changes are not saved "
                          "over it).")
        .arg(m_file, why);
}

void CComPortRegistry::Start() {
    // Runs once only; the folder warning Load printed to stderr is repeated in the window's log,
    // then the devices already present are numbered.
    if (m_started)
        return;
    m_started = true;
    if (!m_folderWarning.isEmpty())
        emit logLine(m_folderWarning);
    NumberNewDevices();
}

QSet<QString> CComPortRegistry::SharedByIds() const {
    QSet<QString> shared;
    // A by-id name is shared when any present device reports it as sharedById; PathIn then prefers
    // the by-path link for it.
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
    // The first present device the assignment matches, or null when the device is unplugged.
    for (const SerialDevice& d : Devices())
        if (a->Matches(d))
            return &d;
    return nullptr;
}

const SerialDevice* CComPortRegistry::DeviceAt(const QString& path) const {
    if (path.isEmpty())
        return nullptr;
    const QString canonical = Canonical(path);
    // A device is found by its resolved path or by its stable link path exactly as typed, so a
    // ttyUSB path and its by-id link both find the same adapter.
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
    // A blank path gives the number back to its default device.
    if (trimmed.isEmpty())
        return Unassign(comNumber);
    if (!trimmed.startsWith(u'/')) {
        if (why)
            *why = QStringLiteral("a device path starts with / (for example /dev/ttyUSB0)");
        return false;
    }
    ComAssignment a;
    // A present device is stored with all its names, so the number follows it when it comes back
    // as another ttyUSB; an absent one is kept as the typed path.
    if (const SerialDevice* d = DeviceAt(trimmed))
        a = ComAssignment::ForDevice(*d);
    else
        a.path = trimmed;
    // The number already holding an equal assignment, or 0; assigning it to that same number
    // changes nothing and skips the save.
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
    // Assign has cleared the old number, so both numbers are announced.
    if (before != 0)
        emit mappingChanged(before);
    emit mappingChanged(comNumber);
    return true;
}

bool CComPortRegistry::Unassign(int comNumber) {
    // Nothing to do when the number holds no assignment, which includes numbers out of range,
    // since At gives them an empty optional.
    if (!m_map.At(comNumber))
        return true;
    m_map.Unassign(comNumber);
    Save();
    emit mappingChanged(comNumber);
    return true;
}

void CComPortRegistry::SetLine(int comNumber, const ComLine& line) {
    // An unchanged line causes no write.
    if (m_map.Line(comNumber) == line)
        return;
    m_map.SetLine(comNumber, line);
    Save();
}

void CComPortRegistry::OnDevicesChanged() {
    // Numbering is the window's, from Start on: the command line never starts it, and so
    // never writes a mapping because an adapter came while it ran.
    if (m_started)
        NumberNewDevices();
    emit devicesChanged();
}

void CComPortRegistry::NumberNewDevices() {
    QList<int> numbered;
    for (const SerialDevice& d : Devices()) {
        // Built-in ports are skipped, and so are devices the map already knows, numbered or left
        // unnumbered by the user.
        if (!d.Pluggable() || m_map.Knows(d))
            continue;
        const int n = m_map.FirstFreeNumber();
        if (n == 0)
            break; // every number is taken: the dialog still lists the device
        // The number is taken before the next device asks FirstFreeNumber, so two new adapters get
        // two different numbers.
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
    // One save for the whole batch, then one mappingChanged per new number.
    Save();
    for (int n : numbered)
        emit mappingChanged(n);
}

void CComPortRegistry::Save() {
    // Blocked after an unreadable or foreign-format file, and in read-only mode: changes stay in
    // memory only.
    if (m_saveBlocked || m_readOnly)
        return;
    QString why;
    const QString folder = QFileInfo(m_file).path();
    if (MakePrivateFolder(folder, why)) {
        // Another window may save too: the file is read again and merged under the lock, so
        // that neither loses the other's numbers.
        const CFileLock lock(m_file + QStringLiteral(".lock"));
        if (!lock.Held())
            why = lock.Why();
        else
            why = MergeAndWrite(folder);
    }
    // A success resets the flag so that a later failure is reported again; failures in a row are
    // logged once.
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

QString CComPortRegistry::MergeAndWrite(const QString& folder) {
    const LinkPolicy links =
        FolderSharedWithOthers(folder) ? LinkPolicy::Refuse : LinkPolicy::Follow;
    const SmallFile file = ReadSmallFile(m_file, kMapFileMaxBytes, links);
    CComPortMap theirs;
    // A missing file merges with an empty map; any other read fault stops the save without
    // writing.
    if (file.Ok()) {
        QString why;
        bool otherFormat = false;
        const std::optional<CComPortMap> map = CComPortMap::FromJson(file.data, why, &otherFormat);
        if (!map) {
            // Another Kalvor's format, or damaged since it was read: left as it is.
            if (otherFormat)
                m_saveBlocked = true;
            return QStringLiteral("the file there now could not be read (%1) and is left as it "
                                  "is")
                .arg(why);
        }
        theirs = *map;
    } else if (file.status != SmallFile::Status::Missing) {
        return QStringLiteral("the file there now could not be read (%1) and is left as it is")
            .arg(file.why);
    }
    // Mine's changes since m_base go on top of the file as it is now.
    const CComPortMap merged = CComPortMap::Merged(m_base, m_map, theirs);
    // A mapping the user keeps elsewhere and links in (a private folder only) is written where
    // it is, and the link stays.
    QString target = m_file;
    // The link is followed only when the folder is private and the link resolves; otherwise the
    // file is written at m_file itself.
    if (links == LinkPolicy::Follow && QFileInfo(m_file).isSymLink()) {
        const QString real = QFileInfo(m_file).canonicalFilePath();
        if (!real.isEmpty())
            target = real;
    }
    QString why;
    // On a write fault memory is left unchanged, so m_base still marks what was last saved and the
    // next save merges the same changes again.
    if (!WritePrivateFile(target, merged.ToJson(), why))
        return why;
    QList<int> changed;
    // Numbers where merged differs from m_map are the other process's changes, since mine's are in
    // both; they are announced once m_map holds the merged map.
    for (int n = 1; n <= kComPortCount; ++n)
        if (merged.At(n) != m_map.At(n))
            changed << n;
    // Both become the merged map, so the next save replays only changes made after this one.
    m_map = merged;
    m_base = merged;
    for (int n : changed)
        emit mappingChanged(n);
    return QString();
}

} // namespace kalvor
