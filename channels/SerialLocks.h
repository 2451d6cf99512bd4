// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Who holds a serial device. Serial programs on Linux keep each other out in three ways, and
// none of them sees the others: a lock file LCK..<name> in the lock folder holding the process
// id (QSerialPort, minicom, uucp), an flock() on the open device (picocom, pyserial, screen)
// and the terminal's exclusive mode (TIOCEXCL, which refuses every later open but root's).
// Kalvor takes all three and looks for all three, so that "busy" can say who.
namespace kalvor {

struct PortHolder {
    qint64 pid = 0;  // 0 when not known
    QString program; // empty when not known
    // How it holds the device: "lock file /run/lock/LCK..ttyUSB0", "flock", "open".
    QString how;
};

// Folders where serial lock files live: /run/lock and /var/lock (usually the same), where
// QSerialPort puts its own. Only system folders: a lock file in a folder every user may write
// to (/tmp) would let any user keep a port from Kalvor or plant something in its way.
QStringList DefaultLockDirs();

// Lock folders to look in; tests point them elsewhere. Empty list: the default ones.
void SetLockDirs(const QStringList& dirs);
QStringList LockDirs();

// "LCK..ttyUSB0" for /dev/ttyUSB0, "LCK..pts_3" for /dev/pts/3: the device path without /dev/,
// slashes made underscores, as QSerialPort and the uucp convention name it.
QString LockFileName(const QString& device);

// The process named by a lock file of the device, when that process is alive. A lock file is
// opened without following a link or waiting (O_NOFOLLOW | O_NONBLOCK), must be a regular file
// of a few bytes and is read with a bound. One that names a process that is gone is stale: that
// name alone is removed (when the folder lets us) and it holds nothing. A link, FIFO, device or
// folder named like a lock file, or a file without a well-formed process id, is ignored and
// left as it is, with a line in the kalvor.serial log.
std::optional<PortHolder> LiveLockFileHolder(const QString& device);

// "/run/lock/LCK..ttyS0 is a FIFO, not a lock file": something named like the device's lock
// file that is no lock file. The serial library would follow it or wait on it when it takes
// its own lock, so the port is not opened while it is there.
std::optional<QString> PlantedLockEntry(const QString& device);

// A process other than this one that holds an flock() on the device (from /proc/locks, which
// every user may read).
std::optional<PortHolder> FlockHolder(const QString& device);

// A process other than this one that has the device open (from /proc/<pid>/fd: processes of
// other users are not visible).
std::optional<PortHolder> OpenerOf(const QString& device);

// Whether the terminal's exclusive mode is on (the open of everyone but root is refused).
// Looks through a descriptor of its own: call it only while another process has the device
// open, so that closing it again is not the last close (which would drop the modem lines of a
// real port).
bool ExclusiveModeOn(const QString& device);

// Whether this process itself has the device open (another COM number naming it, say).
bool OpenInThisProcess(const QString& device);

// Whoever holds the device, by lock file, then flock, then open descriptor.
std::optional<PortHolder> FindPortHolder(const QString& device);

// Who has which device open and who holds which flock, taken at one moment with one pass over
// /proc: for showing the state of many ports at once.
class CPortUsage {
public:
    static CPortUsage Take();
    // The holder of the device by a lock file of a live process or an flock, other than this
    // process.
    std::optional<PortHolder> LockHolderOf(const QString& device) const;
    // Another process that has the device open (which alone does not keep others out).
    std::optional<PortHolder> OpenerOf(const QString& device) const;

private:
    struct Entry {
        quint64 rdev = 0;  // open descriptors: the device
        quint64 fsDev = 0; // flocks: the file system and inode of the node
        quint64 inode = 0;
        bool flock = false;
        qint64 pid = 0;
    };
    QList<Entry> m_entries;
};

// The program name of a running process (/proc/<pid>/comm), empty when gone or not visible.
QString ProgramName(qint64 pid);

// "minicom, process 1234" / "process 1234" / "minicom"; empty when nothing is known.
QString DescribeHolder(const PortHolder& holder);

} // namespace kalvor
