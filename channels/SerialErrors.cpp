// SPDX-License-Identifier: GPL-3.0-or-later

#include "SerialErrors.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <vector>

namespace kalvor {

namespace {

// Texts are put together with one arg() call each, so that a % in a path stays as it is.
QString Where(const OpenFailure& f) {
    // Builds the place named in every text: COM number 3 and path /dev/ttyUSB0 give "COM3
    // (/dev/ttyUSB0)", and when the path came from the environment "COM3 (/dev/ttyUSB0, from
    // KALVOR_COM3)", with %1 used twice for the number.
    const QString n = QString::number(f.comNumber);
    if (f.source == ComSource::Environment)
        return QStringLiteral("COM%1 (%2, from KALVOR_COM%1)").arg(n, f.path);
    return QStringLiteral("COM%1 (%2)").arg(n, f.path);
}

// Falls back to the bare number when the account database has no entry for the uid, so the text
// still names someone: an unknown uid 1001 gives "1001".
QString UserName(uid_t uid) {
    const passwd* pw = ::getpwuid(uid);
    return pw ? QString::fromLocal8Bit(pw->pw_name) : QString::number(uid);
}

// Same fallback as UserName, for groups: an unknown gid shows as its number.
QString GroupName(gid_t gid) {
    const group* gr = ::getgrgid(gid);
    return gr ? QString::fromLocal8Bit(gr->gr_name) : QString::number(gid);
}

// The groups this process actually carries, which are fixed when the session starts, unlike the
// group file read by MemberOfGroup.
bool InSessionGroups(gid_t gid) {
    if (::getegid() == gid)
        return true;
    // Asks for the count first, then fills a buffer of that size; the second call may return
    // fewer, or -1 on failure, and the loop runs only over what it got.
    const int count = ::getgroups(0, nullptr);
    if (count <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    const int got = ::getgroups(count, groups.data());
    for (int i = 0; i < got; ++i)
        if (groups[std::size_t(i)] == gid)
            return true;
    return false;
}

// Member per the group file (or by the primary group of the account).
bool MemberOfGroup(gid_t gid, uid_t uid) {
    // Reads the account and group databases, so a user added to the group after logging in counts
    // here but not in InSessionGroups.
    const passwd* pw = ::getpwuid(uid);
    if (!pw)
        return false;
    if (pw->pw_gid == gid)
        return true;
    const group* gr = ::getgrgid(gid);
    if (!gr || !gr->gr_mem)
        return false;
    for (char** member = gr->gr_mem; *member; ++member)
        if (std::strcmp(*member, pw->pw_name) == 0)
            return true;
    return false;
}

} // namespace

// Picks the text by kind, and for Missing also by where the path came from; each result is one
// unwrapped paragraph.
QString DescribeOpenFailure(const OpenFailure& f) {
    const QString where = Where(f);
    switch (f.kind) {
    case OpenFailure::Kind::Missing:
        switch (f.source) {
        case ComSource::Default:
            return QStringLiteral("%1 does not exist. Choose the device for COM%2 in Serial "
                                  "ports (right-click the window, or %3); scripts can set "
                                  "KALVOR_COM%2 to its path instead.")
                .arg(where, QString::number(f.comNumber), QLatin1String(kSerialPortsShortcut));
        case ComSource::Mapping:
            return QStringLiteral("%1 does not exist: the device is not plugged in. Plug it in; "
                                  "the port opens with the next frame.")
                .arg(where);
        case ComSource::Environment:
            return QStringLiteral("%1 does not exist: check the path in KALVOR_COM%2.")
                .arg(where, QString::number(f.comNumber));
        }
        // A source outside the three listed falls through to the bare place returned at the end.
        break;
    case OpenFailure::Kind::NotSerial:
        return QStringLiteral("%1 is not a serial device: it is %2.").arg(where, f.what);
    case OpenFailure::Kind::Busy:
        // A holder whose description is empty (no program and no process id above 0) counts as not
        // found, so heldHere or the generic text is used instead.
        if (f.holder && !DescribeHolder(*f.holder).isEmpty())
            return QStringLiteral("%1 is busy: another program holds it (%2). Close that "
                                  "program or choose another COM port.")
                .arg(where, DescribeHolder(*f.holder));
        if (f.heldHere)
            return QStringLiteral("%1 is busy: this Kalvor already holds it under another COM "
                                  "number.")
                .arg(where);
        return QStringLiteral("%1 is busy: another program holds it. Close that program or "
                              "choose another COM port.")
            .arg(where);
    case OpenFailure::Kind::LockInTheWay:
        return QStringLiteral("%1 cannot be opened safely: %2. Kalvor neither follows nor "
                              "removes it; whoever put it there, or the administrator of this "
                              "computer, can remove it.")
            .arg(where, f.what);
    case OpenFailure::Kind::PermissionDenied:
        // Only the serial group gets advice about joining it; being a member whose session
        // predates the membership gets "log out and in" rather than usermod.
        if (f.group == QLatin1String(kSerialGroup) && f.memberButNotInSession)
            return QStringLiteral("Permission denied on %1: the device belongs to the group "
                                  "%2, and %3 joined it after this session began. Log out and "
                                  "in again.")
                .arg(where, f.group, f.user);
        if (f.group == QLatin1String(kSerialGroup))
            return QStringLiteral("Permission denied on %1: the device belongs to the group "
                                  "%2, which %3 is not in. Run sudo usermod -aG %2 $USER, then "
                                  "log out and in again.")
                .arg(where, f.group, f.user);
        // Any other group: owner, group and mode are shown raw, e.g. "root:root with mode
        // crw-------".
        return QStringLiteral("Permission denied on %1: the device belongs to %2:%3 with mode "
                              "%4, which does not let %5 read and write it. Ask the "
                              "administrator of this computer for access to it.")
            .arg(where, f.owner, f.group, ModeString(f.mode), f.user);
    }
    return where;
}

// The user is set even when stat fails; owner, group and mode then keep their defaults (empty,
// empty, 0), and ModeString renders mode 0 as "----------".
void FillPermissionFacts(const QString& device, OpenFailure& failure) {
    failure.user = UserName(::geteuid());
    struct stat st {};
    if (::stat(QFile::encodeName(device).constData(), &st) != 0)
        return;
    failure.owner = UserName(st.st_uid);
    failure.group = GroupName(st.st_gid);
    failure.mode = st.st_mode;
    // Member by the group file but not in the session's groups: true only when both hold.
    failure.memberButNotInSession =
        MemberOfGroup(st.st_gid, ::geteuid()) && !InSessionGroups(st.st_gid);
}

// File-type letter, then the nine permission bits in owner, group, other order: a character device
// with mode 0660 gives "crw-rw----"; FIFOs and sockets get '-'.
QString ModeString(unsigned int mode) {
    QString s;
    switch (mode & S_IFMT) {
    case S_IFCHR:
        s += u'c';
        break;
    case S_IFBLK:
        s += u'b';
        break;
    case S_IFDIR:
        s += u'd';
        break;
    case S_IFLNK:
        s += u'l';
        break;
    default:
        s += u'-';
        break;
    }
    static constexpr unsigned int kBits[] = {S_IRUSR, S_IWUSR, S_IXUSR, S_IRGRP, S_IWGRP,
                                             S_IXGRP, S_IROTH, S_IWOTH, S_IXOTH};
    static constexpr char kLetters[] = "rwxrwxrwx";
    // Only the nine letters are used; the array's tenth element is the string terminator.
    for (int i = 0; i < 9; ++i)
        s += (mode & kBits[i]) ? QChar::fromLatin1(kLetters[i]) : u'-';
    return s;
}

namespace {

// What the kernel files a character device under (/sys/dev/char/<major>:<minor>/subsystem):
// "tty" for serial ports; empty when it does not say (pseudo-terminals are not listed).
QString DeviceSubsystem(dev_t rdev) {
    // For major 4 and minor 64 the link is /sys/dev/char/4:64/subsystem; its target's last
    // component is the subsystem name.
    const QString link =
        QStringLiteral("/sys/dev/char/%1:%2/subsystem").arg(major(rdev)).arg(minor(rdev));
    const QString target = QFileInfo(link).symLinkTarget();
    return target.isEmpty() ? QString() : QFileInfo(target).fileName();
}

} // namespace

// Checks run from cheapest to costliest and stop at the first answer; nothing here opens the
// device, except ExclusiveModeOn when another process already has it open.
PortStatus ProbePortState(const QString& path, bool openHere, const CPortUsage& usage) {
    // The window's own port is reported as open without probing, so it is never mistaken for busy.
    if (openHere)
        return {PortState::Open, QStringLiteral("open")};
    const QString device = QFileInfo(path).canonicalFilePath();
    struct stat st {};
    if (device.isEmpty() || ::stat(QFile::encodeName(device).constData(), &st) != 0)
        return {PortState::Missing, QStringLiteral("missing")};
    const QString subsystem = S_ISCHR(st.st_mode) ? DeviceSubsystem(st.st_rdev) : QString();
    // An empty subsystem is let through, so character devices the kernel does not file
    // (pseudo-terminals) still count as serial.
    if (!S_ISCHR(st.st_mode) || (!subsystem.isEmpty() && subsystem != QLatin1String("tty")))
        return {PortState::NotSerial, QStringLiteral("not a serial device")};
    // Checked before looking for holders, so a device the user cannot use reads "no permission"
    // even if some other program holds it.
    if (::access(QFile::encodeName(device).constData(), R_OK | W_OK) != 0)
        return {PortState::NoPermission, QStringLiteral("no permission")};
    const auto inUse = [](const PortHolder& holder) {
        const QString who = DescribeHolder(holder);
        return PortStatus{PortState::InUse,
                          who.isEmpty()
                              ? QStringLiteral("in use by another program")
                              : QStringLiteral("in use by another program (%1)").arg(who)};
    };
    // Locks come before openers: a live lock file or flock always means in use, whether or not the
    // exclusive mode is on.
    if (const std::optional<PortHolder> holder = usage.LockHolderOf(device))
        return inUse(*holder);
    if (const std::optional<PortHolder> opener = usage.OpenerOf(device)) {
        // Open elsewhere keeps Kalvor out only with the terminal's exclusive mode on.
        if (ExclusiveModeOn(device))
            return inUse(*opener);
        return {PortState::Present,
                QStringLiteral("present, also open in %1").arg(DescribeHolder(*opener))};
    }
    return {PortState::Present, QStringLiteral("present")};
}

// Greedy fill: with width 10, "abc defgh ij" gives "abc defgh" (3+1+5 = 9) and then "ij", because
// 9+1+2 = 12 is over 10.
QString WrapText(const QString& text, int width) {
    QStringList out;
    for (const QString& paragraph : text.split(u'\n')) {
        QString line;
        // Runs of blanks collapse into one, as empty parts are skipped.
        for (const QString& word : paragraph.split(u' ', Qt::SkipEmptyParts)) {
            // The non-empty check keeps a word longer than width from pushing out an empty line;
            // it lands alone on a line that overflows.
            if (!line.isEmpty() && line.size() + 1 + word.size() > width) {
                out << line;
                line.clear();
            }
            if (!line.isEmpty())
                line += u' ';
            line += word;
        }
        // Every paragraph is pushed, even an empty one, so blank lines in the text survive.
        out << line;
    }
    return out.join(u'\n');
}

} // namespace kalvor
