// SPDX-License-Identifier: GPL-3.0-or-later

#include "PortCom.h"

#include "Logging.h"
#include "SerialErrors.h"
#include "SerialLocks.h"
#include "SerialSettings.h"
#include "WaitLoop.h"

#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QSerialPort>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace kalvor {

namespace {

// Rounds of reading what the driver holds before a frame; what is left after them is flushed.
constexpr int kLateReadRounds = 8;

// Connections of one wait, dropped when the wait is over.
class CWaitConnections {
public:
    ~CWaitConnections() {
        for (const QMetaObject::Connection& c : m_connections)
            QObject::disconnect(c);
    }
    void Add(QMetaObject::Connection c) { m_connections.push_back(std::move(c)); }

private:
    std::vector<QMetaObject::Connection> m_connections;
};

// Wakes the wait on everything the serial port reports.
void WakeOnPortSignals(CWaitConnections& connections, QSerialPort* port, CWaitLoop& wait) {
    connections.Add(
        QObject::connect(port, &QSerialPort::readyRead, port, [&wait] { wait.Wake(); }));
    connections.Add(
        QObject::connect(port, &QSerialPort::bytesWritten, port, [&wait] { wait.Wake(); }));
    connections.Add(
        QObject::connect(port, &QSerialPort::errorOccurred, port, [&wait] { wait.Wake(); }));
    connections.Add(
        QObject::connect(port, &QSerialPort::aboutToClose, port, [&wait] { wait.Wake(); }));
}

bool ToQtParity(quint8 code, QSerialPort::Parity& parity) {
    switch (code) {
    case 0:
        parity = QSerialPort::NoParity;
        return true;
    case 1:
        parity = QSerialPort::OddParity;
        return true;
    case 2:
        parity = QSerialPort::EvenParity;
        return true;
    case 3:
        parity = QSerialPort::MarkParity;
        return true;
    case 4:
        parity = QSerialPort::SpaceParity;
        return true;
    default:
        return false;
    }
}

const char* ParityName(quint8 code) {
    static constexpr std::array<const char*, 5> kNames = {"no parity", "odd parity", "even parity",
                                                          "mark parity", "space parity"};
    return code < kNames.size() ? kNames[code] : "unknown parity";
}

// Pseudo-terminal slaves (Unix98 majors 136 to 143, legacy BSD major 3) transmit no parity and
// always keep eight data bits, whatever is asked.
bool IsPseudoTerminal(const struct stat& st) {
    const unsigned int m = major(st.st_rdev);
    return m == 3 || (m >= 136 && m <= 143);
}

speed_t StandardSpeed(quint32 speed) {
    switch (speed) {
    case 300:
        return B300;
    case 1200:
        return B1200;
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    default:
        return B0;
    }
}

tcflag_t CharSizeFlag(quint8 dataBits) {
    switch (dataBits) {
    case 5:
        return CS5;
    case 6:
        return CS6;
    case 7:
        return CS7;
    default:
        return CS8;
    }
}

// Whether the device took the line settings: speed, character size, parity, one stop bit.
bool DeviceHasSettings(int fd, quint32 speed, quint8 dataBits, quint8 parity) {
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0)
        return false;
    const speed_t wanted = StandardSpeed(speed);
    if (wanted != B0 && ::cfgetospeed(&tio) != wanted)
        return false;
    if ((tio.c_cflag & CSIZE) != CharSizeFlag(dataBits))
        return false;
    if ((tio.c_cflag & CSTOPB) != 0)
        return false;
    const bool parityOn = (tio.c_cflag & PARENB) != 0;
    if (parityOn != (parity != 0))
        return false;
    if (parity == 1 && (tio.c_cflag & PARODD) == 0)
        return false;
    if (parity == 2 && (tio.c_cflag & PARODD) != 0)
        return false;
    return true;
}

// Whether the device is a terminal (a serial port is one). A device that cannot be opened to
// look counts as one: only a plain "no" says otherwise.
bool IsTerminal(const QByteArray& path) {
    const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return true;
    const bool terminal = ::isatty(fd) == 1;
    ::close(fd);
    return terminal;
}

// How long ago the device node was made or last changed owner, group or mode.
std::optional<std::chrono::milliseconds> DeviceAge(const QByteArray& path) {
    struct stat st {};
    timespec now{};
    if (::stat(path.constData(), &st) != 0 || ::clock_gettime(CLOCK_REALTIME, &now) != 0)
        return std::nullopt;
    const qint64 ms = (qint64(now.tv_sec) - qint64(st.st_ctim.tv_sec)) * 1000 +
                      (qint64(now.tv_nsec) - qint64(st.st_ctim.tv_nsec)) / 1000000;
    return std::chrono::milliseconds(std::max<qint64>(ms, 0));
}

} // namespace

CPortCom::CPortCom() : m_port(std::make_unique<QSerialPort>()) {
    m_port->setReadBufferSize(kSerialReceiveBufferBytes);
    QObject::connect(m_port.get(), &QSerialPort::errorOccurred, m_port.get(),
                     [this](QSerialPort::SerialPortError error) { OnPortError(int(error)); });
    QObject::connect(m_port.get(), &QSerialPort::readyRead, m_port.get(),
                     [this] { NoteReceived(); });
}

void CPortCom::NoteReceived() {
    if (!m_unreadSince.isValid())
        m_unreadSince.start();
    if (!m_firstUnreadAt)
        m_firstUnreadAt = std::chrono::steady_clock::now();
}

// The QSerialPort goes with the object and releases the device.
CPortCom::~CPortCom() {
    m_bOpen = 0;
}

QString CPortCom::ComName() const {
    return QStringLiteral("COM%1").arg(m_portIndex + 1);
}

int CPortCom::Open(int portIndex, quint32 speed, quint8 dataBits, quint8 parity) {
    m_bOpen = 0;
    ++m_session;
    m_deviceGone = false;
    if (m_port->isOpen()) {
        m_rs485.Restore();
        m_port->close();
    }
    m_port->clearError();
    m_lastError.clear();
    m_portIndex = portIndex;
    m_speed = speed;
    m_dataBits = dataBits;
    m_parity = parity;

    if (portIndex < 0 || portIndex >= kComPortCount) {
        m_devicePath.clear();
        m_lastError = QStringLiteral("COM%1 is not a port of this tool: the ports are COM1 to "
                                     "COM%2.")
                          .arg(portIndex + 1)
                          .arg(kComPortCount);
        qCWarning(lcSerial).noquote() << "open failed:" << m_lastError;
        return 0;
    }
    const ComDevice named = ResolveComDevice(portIndex);
    m_devicePath = named.path;
    const QString where = QStringLiteral("%1 (%2)").arg(ComName(), m_devicePath);

    QSerialPort::Parity qtParity = QSerialPort::NoParity;
    if (speed == 0 || speed > quint32(std::numeric_limits<qint32>::max()) || dataBits < 5 ||
        dataBits > 8 || !ToQtParity(parity, qtParity)) {
        m_lastError = QStringLiteral("%1 cannot be set to %2 Bd, %3 data bits, %4.")
                          .arg(where)
                          .arg(speed)
                          .arg(dataBits)
                          .arg(QString::fromLatin1(ParityName(parity)));
        qCWarning(lcSerial).noquote() << "open failed:" << m_lastError;
        return 0;
    }

    OpenFailure failure;
    failure.comNumber = portIndex + 1;
    failure.path = m_devicePath;
    failure.source = named.source;
    const auto fail = [this, &failure](OpenFailure::Kind kind) {
        failure.kind = kind;
        m_lastError = DescribeOpenFailure(failure);
        qCWarning(lcSerial).noquote() << "open failed:" << m_lastError;
        return 0;
    };

    // Through symbolic links to the device itself, so that every name of one device shares
    // one lock file (/var/lock/LCK..<device name>, the lock other serial programs look for).
    const QFileInfo info(m_devicePath);
    const QString device = info.canonicalFilePath();
    struct stat st {};
    if (device.isEmpty() || ::stat(QFile::encodeName(device).constData(), &st) != 0)
        return fail(OpenFailure::Kind::Missing);
    if (!S_ISCHR(st.st_mode)) {
        failure.what = S_ISDIR(st.st_mode)   ? QStringLiteral("a folder")
                       : S_ISREG(st.st_mode) ? QStringLiteral("a regular file")
                                             : QStringLiteral("not a character device");
        return fail(OpenFailure::Kind::NotSerial);
    }

    // A lock file of a live process keeps the device for that process (a stale one, of a
    // process that is gone, is cleared out of the way).
    failure.holder = LiveLockFileHolder(device);
    if (failure.holder)
        return fail(OpenFailure::Kind::Busy);
    // Something else named like the lock file: the serial library's own lock would follow it
    // or wait on it for ever.
    if (const std::optional<QString> planted = PlantedLockEntry(device)) {
        failure.what = *planted;
        return fail(OpenFailure::Kind::LockInTheWay);
    }

    // The line settings go in before the device is opened: they are applied as it opens
    // (a pseudo-terminal refuses some of them afterwards).
    m_device = device;
    m_port->setPortName(device);
    m_port->setBaudRate(qint32(speed));
    // A pseudo-terminal keeps eight data bits without parity whatever it is asked, and
    // QSerialPort, reading that back, may call the open failed ("Invalid argument", when the
    // speed is already the one asked for): it is asked for what it keeps. Speed() and the
    // others still tell what was asked.
    const bool pty = IsPseudoTerminal(st);
    m_port->setDataBits(pty ? QSerialPort::Data8 : QSerialPort::DataBits(dataBits));
    m_port->setParity(pty ? QSerialPort::NoParity : qtParity);
    m_port->setStopBits(QSerialPort::OneStop);
    m_port->setFlowControl(QSerialPort::NoFlowControl);
    if (!OpenDevice()) {
        qCWarning(lcSerial, "open %s failed: port error %d: %s%s", qUtf8Printable(where),
                  int(m_port->error()), qUtf8Printable(m_port->errorString()),
                  LogErrnoOf(m_port->errorString()).constData());
        const QSerialPort::SerialPortError error = m_port->error();
        const QString errorText = m_port->errorString();
        m_port->clearError();
        const QByteArray path = QFile::encodeName(device);
        if (error == QSerialPort::DeviceNotFoundError || ::access(path.constData(), F_OK) != 0)
            return fail(OpenFailure::Kind::Missing);
        if (::access(path.constData(), R_OK | W_OK) != 0) {
            FillPermissionFacts(device, failure);
            return fail(OpenFailure::Kind::PermissionDenied);
        }
        if (!IsTerminal(path)) {
            failure.what = QStringLiteral("a device that is not a terminal");
            return fail(OpenFailure::Kind::NotSerial);
        }
        // Refused although it may be opened: the terminal's exclusive mode, a lock file or an
        // flock of another program. A busy device is called busy, whatever errno said.
        failure.heldHere = OpenInThisProcess(device);
        failure.holder = FindPortHolder(device);
        if (error == QSerialPort::PermissionError || failure.heldHere || failure.holder)
            return fail(OpenFailure::Kind::Busy);
        m_lastError = QStringLiteral("%1 could not be opened: %2.").arg(where, errorText);
        return 0;
    }

    // Root passes the terminal's exclusive mode; a lock on the open device keeps a second
    // opener out all the same (also one that names the device by another path), and is the
    // lock the serial programs that do not read lock files look for.
    if (::flock(int(m_port->handle()), LOCK_EX | LOCK_NB) != 0) {
        qCWarning(lcSerial, "open %s failed: lock errno %d (%s)", qUtf8Printable(where), errno,
                  strerror(errno));
        m_port->close();
        m_port->clearError();
        failure.heldHere = OpenInThisProcess(device);
        failure.holder = FlockHolder(device);
        return fail(OpenFailure::Kind::Busy);
    }

    if (!pty && !DeviceHasSettings(int(m_port->handle()), speed, dataBits, parity)) {
        m_port->close();
        m_port->clearError();
        m_lastError = QStringLiteral("%1 refused the line settings %2 Bd, %3 data bits, %4, "
                                     "1 stop bit.")
                          .arg(where)
                          .arg(speed)
                          .arg(dataBits)
                          .arg(QString::fromLatin1(ParityName(parity)));
        qCWarning(lcSerial).noquote() << "open failed:" << m_lastError;
        return 0;
    }

    const Rs485Options rs485 = ResolveComLine(portIndex + 1).rs485;
    if (rs485.enabled && !m_rs485.Apply(int(m_port->handle()), rs485, where, m_lastError)) {
        m_port->close();
        m_port->clearError();
        qCWarning(lcSerial).noquote() << "open failed:" << m_lastError;
        return 0;
    }

    m_port->clear(QSerialPort::Output);
    m_port->clear(QSerialPort::Input);
    m_port->clearError();
    ForgetUnread();
    m_answerOwed.invalidate();
    m_bOpen = 1;
    qCDebug(lcSerial, "opened %s as %s: %u Bd, %u data bits, %s, 1 stop bit", qUtf8Printable(where),
            qUtf8Printable(device), unsigned(speed), unsigned(dataBits), ParityName(parity));
    return 1;
}

bool CPortCom::OpenDevice() {
    const QByteArray path = QFile::encodeName(m_device);
    constexpr int kAttempts = int(kNewDevicePermissionGrace / kNewDevicePermissionRetry) + 2;
    for (int attempt = 1;; ++attempt) {
        if (m_port->open(QIODevice::ReadWrite))
            return true;
        // Just plugged in: the device manager may not have given it its group yet.
        if (m_port->error() != QSerialPort::PermissionError ||
            ::access(path.constData(), R_OK | W_OK) == 0 || attempt >= kAttempts)
            return false;
        const std::optional<std::chrono::milliseconds> age = DeviceAge(path);
        if (!age || *age >= kNewDevicePermissionGrace)
            return false;
        m_port->clearError();
        PauseKeepingPainted(std::min(kNewDevicePermissionRetry, kNewDevicePermissionGrace - *age));
    }
}

int CPortCom::Close() {
    m_bOpen = 0;
    if (!m_port->isOpen())
        return 0;
    if (!m_deviceGone) {
        m_port->clear(QSerialPort::Output);
        m_port->clear(QSerialPort::Input);
        m_rs485.Restore();
    }
    m_rs485.Forget();
    m_port->close();
    m_port->clearError();
    m_deviceGone = false;
    qCDebug(lcSerial, "closed %s (%s)", qUtf8Printable(ComName()), qUtf8Printable(m_devicePath));
    ForgetUnread();
    m_answerOwed.invalidate();
    return 1;
}

void CPortCom::OnPortError(int error) {
    if (m_deviceGone || !m_port->isOpen())
        return;
    // QSerialPort also calls a full driver buffer (EAGAIN) a resource error: only a hung-up
    // device (unplugged adapter, closed far side of a pseudo-terminal) counts as gone.
    if (error != QSerialPort::ResourceError && error != QSerialPort::ReadError &&
        error != QSerialPort::WriteError)
        return;
    qCWarning(lcSerial, "%s: port error %d: %s", qUtf8Printable(ComName()), error,
              qUtf8Printable(m_port->errorString()));
    // A device node that has disappeared counts as well, for drivers that do not hang up.
    if (!DeviceHungUp() && ::access(QFile::encodeName(m_device).constData(), F_OK) == 0)
        return;
    m_deviceGone = true;
    // Not from inside the port's own notification: the close follows as soon as the event loop
    // (or the operation that is waiting) gets control back.
    QMetaObject::invokeMethod(
        m_port.get(),
        [this, session = m_session] {
            if (session == m_session)
                CloseGoneDevice();
        },
        Qt::QueuedConnection);
}

bool CPortCom::DeviceHungUp() const {
    pollfd p{};
    p.fd = int(m_port->handle());
    p.events = POLLIN | POLLOUT;
    if (p.fd < 0 || ::poll(&p, 1, 0) < 0)
        return false;
    return (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

void CPortCom::CloseGoneDevice() {
    if (!m_deviceGone)
        return;
    m_bOpen = 0;
    m_rs485.Forget();
    if (m_port->isOpen())
        m_port->close();
    m_port->clearError();
    m_deviceGone = false;
    m_lastError = QStringLiteral("%1 (%2) went away (device unplugged or closed); the port was "
                                 "closed and opens again with the next frame.")
                      .arg(ComName(), m_devicePath);
    qCWarning(lcSerial).noquote() << m_lastError;
}

bool CPortCom::Usable() const {
    return m_bOpen && m_port->isOpen() && !m_deviceGone;
}

int CPortCom::ReadByte(quint8& b) {
    return ReadByte(b, kSerialReadTimeout);
}

int CPortCom::ReadByte(quint8& b, std::chrono::milliseconds timeout) {
    const CLogClock clock(lcSerial());
    if (!Usable()) {
        CloseGoneDevice();
        return 0;
    }
    QSerialPort* port = m_port.get();
    CWaitLoop wait;
    {
        CWaitConnections connections;
        WakeOnPortSignals(connections, port, wait);
        // A read error that is not the device going away is only reported: the wait goes on
        // until a byte comes or the read time-out has passed, so the retries stay bounded.
        wait.Run(
            [this, port] { return m_deviceGone || !port->isOpen() || port->bytesAvailable() > 0; },
            QDeadlineTimer(timeout, Qt::PreciseTimer));
    }
    char c = 0;
    if (!m_deviceGone && port->isOpen() && port->bytesAvailable() > 0 && port->getChar(&c)) {
        m_lastReadArrival = m_firstUnreadAt.value_or(std::chrono::steady_clock::now());
        if (port->bytesAvailable() == 0)
            ForgetUnread();
        m_answerOwed.invalidate();
        b = quint8(c);
        qCDebug(lcSerial, "%s: answer %02x after %.3f ms", qUtf8Printable(ComName()), unsigned(b),
                clock.Ms());
        return 1;
    }
    qCDebug(lcSerial, "%s: no answer after %.3f ms", qUtf8Printable(ComName()), clock.Ms());
    if (!m_deviceGone && port->isOpen())
        m_answerOwed.start();
    CloseGoneDevice();
    if (port->isOpen())
        port->clearError();
    return 0;
}

int CPortCom::WaitAck() {
    quint8 b = 0;
    return ReadByte(b) && b == ACK ? 1 : 0;
}

Answer CPortCom::AwaitAnswer(std::optional<std::chrono::milliseconds> wait) {
    Answer answer;
    answer.kind = AnswerKind::Nothing;
    answer.graceWait = m_lastGraceWait;
    quint8 b = 0;
    if (!ReadByte(b, wait.value_or(kSerialReadTimeout)))
        return answer;
    answer.kind = KindOfByte(b);
    answer.bytes.push_back(b);
    if (answer.kind == AnswerKind::Other && m_port->isOpen()) {
        // What came with it, for the eye only: it stays for the next frame to set aside.
        char more[kAnswerBytesKept - 1];
        const qint64 seen = m_port->peek(more, qint64(sizeof more));
        for (qint64 i = 0; i < seen; ++i)
            answer.bytes.push_back(Byte(more[i]));
    }
    answer.size = int(answer.bytes.size());
    if (m_frameWrittenAt && m_lastReadArrival)
        answer.time = std::max(std::chrono::microseconds(0),
                               std::chrono::duration_cast<std::chrono::microseconds>(
                                   *m_lastReadArrival - *m_frameWrittenAt));
    return answer;
}

void CPortCom::ForgetUnread() {
    m_unreadSince.invalidate();
    m_firstUnreadAt.reset();
}

int CPortCom::PurgeTx() {
    if (!m_port->isOpen())
        return 0;
    return m_port->clear(QSerialPort::Output) ? 1 : 0;
}

int CPortCom::PurgeRx() {
    if (!m_port->isOpen())
        return 0;
    return m_port->clear(QSerialPort::Input) ? 1 : 0;
}

bool CPortCom::WriteOneByte(Byte b) {
    QSerialPort* port = m_port.get();
    const char c = char(b);
    if (port->write(&c, 1) != 1)
        return false;
    port->flush(); // hands the byte to the driver now when it has room
    CWaitLoop wait;
    bool written = false;
    {
        CWaitConnections connections;
        WakeOnPortSignals(connections, port, wait);
        written = wait.Run(
            [this, port] { return m_deviceGone || !port->isOpen() || port->bytesToWrite() == 0; },
            QDeadlineTimer(kSerialByteWriteTimeout, Qt::PreciseTimer));
    }
    if (m_deviceGone || !port->isOpen())
        return false;
    if (!written || port->bytesToWrite() > 0) {
        // The driver did not take it in time: the byte is dropped, it must not go out later.
        port->clear(QSerialPort::Output);
        port->clearError();
        return false;
    }
    return true;
}

bool CPortCom::TransmitterEmpty() const {
    const int fd = int(m_port->handle());
    int queued = 0;
    if (::ioctl(fd, TIOCOUTQ, &queued) == 0 && queued > 0)
        return false;
    // A UART that says whether its shift register is empty too (drivers without it answer
    // with an error, and the queue alone counts).
    unsigned int lsr = 0;
    if (::ioctl(fd, TIOCSERGETLSR, &lsr) == 0 && (lsr & TIOCSER_TEMT) == 0)
        return false;
    return true;
}

void CPortCom::Drain(std::size_t byteCount) {
    if (!Usable())
        return;
    // Start bit, data bits, parity bit, stop bit.
    const quint64 bitsPerChar = 1 + m_dataBits + (m_parity != 0 ? 1 : 0) + 1;
    const quint64 lineMs = (quint64(byteCount) * bitsPerChar * 1000 + m_speed - 1) / m_speed;
    const auto bound = std::chrono::milliseconds(qint64(lineMs)) + kSerialDrainMargin;

    QSerialPort* port = m_port.get();
    CWaitLoop wait;
    QTimer pollTimer;
    pollTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&pollTimer, &QTimer::timeout, &pollTimer, [&wait] { wait.Wake(); });
    pollTimer.start(kSerialDrainPoll);
    CWaitConnections connections;
    WakeOnPortSignals(connections, port, wait);
    wait.Run([this, port] { return m_deviceGone || !port->isOpen() || TransmitterEmpty(); },
             QDeadlineTimer(bound, Qt::PreciseTimer));
}

void CPortCom::AwaitOwedAnswer() {
    if (!m_answerOwed.isValid())
        return;
    const auto began = std::chrono::steady_clock::now();
    const struct Measure {
        std::chrono::steady_clock::time_point began;
        std::chrono::microseconds& out;
        ~Measure() {
            out = std::chrono::duration_cast<std::chrono::microseconds>(
                std::chrono::steady_clock::now() - began);
        }
    } measure{began, m_lastGraceWait};
    const auto left = kLateAnswerWindow - std::chrono::milliseconds(m_answerOwed.elapsed());
    m_answerOwed.invalidate();
    QSerialPort* port = m_port.get();
    if (left <= std::chrono::milliseconds::zero() || port->bytesAvailable() > 0)
        return;
    CWaitLoop wait;
    CWaitConnections connections;
    WakeOnPortSignals(connections, port, wait);
    wait.Run([this, port] { return m_deviceGone || !port->isOpen() || port->bytesAvailable() > 0; },
             QDeadlineTimer(left, Qt::PreciseTimer));
}

void CPortCom::DiscardLateBytes() {
    m_lastLate = {};
    QSerialPort* port = m_port.get();
    if (m_unreadSince.isValid())
        m_lastLate.age = std::chrono::milliseconds(m_unreadSince.elapsed());
    const auto take = [this](const QByteArray& bytes) {
        for (const char c : bytes)
            if (m_lastLate.values.size() < kLateBytesKept)
                m_lastLate.values.push_back(quint8(c));
        m_lastLate.count += std::size_t(bytes.size());
    };
    // What the port has read already, then what the driver holds; a few rounds at most, so a
    // sign that keeps sending cannot hold the frame back.
    for (int round = 0; round < kLateReadRounds && port->isOpen(); ++round) {
        take(port->readAll());
        if (!port->waitForReadyRead(0))
            break;
    }
    take(port->readAll());
    int queued = 0;
    if (port->isOpen() && ::ioctl(int(port->handle()), TIOCINQ, &queued) == 0 && queued > 0)
        m_lastLate.count += std::size_t(queued);
    if (port->isOpen())
        port->clear(QSerialPort::Input);
    port->clearError();
    ForgetUnread();
    m_lateTotal += m_lastLate.count;
    if (m_lastLate.count > 0)
        qCDebug(lcSerial, "%s: %zu late byte(s) set aside before the frame, %lld ms old: %s",
                qUtf8Printable(ComName()), m_lastLate.count, qint64(m_lastLate.age.count()),
                LogHex(m_lastLate.values).constData());
}

std::size_t CPortCom::DiscardUnread() {
    if (!Usable())
        return 0;
    DiscardLateBytes();
    return m_lastLate.count;
}

std::size_t CPortCom::WriteOut(const std::vector<Byte>& bytes) {
    const CLogClock clock(lcSerial());
    std::size_t sent = 0;
    for (const Byte b : bytes) {
        // A byte that does not get out within its write time-out is lost, and with it the
        // frame: the rest is not sent (it could only make a broken frame on the line, after a
        // wait of one write time-out per byte).
        if (!WriteOneByte(b))
            break;
        ++sent;
    }
    if (sent > 0)
        Drain(sent);
    qCDebug(lcSerial, "%s: wrote %zu of %zu bytes [%s] in %.3f ms", qUtf8Printable(ComName()), sent,
            bytes.size(), LogHex(bytes).constData(), clock.Ms());
    CloseGoneDevice();
    return sent;
}

int CPortCom::WriteFrame(const DisplayFrame& frame, bool withChecksum) {
    m_lastLate = {};
    m_lastGraceWait = {};
    m_frameWrittenAt.reset();
    m_lastReadArrival.reset();
    if (!Usable()) {
        CloseGoneDevice();
        return 1;
    }
    AwaitOwedAnswer();
    if (!Usable()) {
        CloseGoneDevice();
        return 1;
    }
    DiscardLateBytes();
    PurgeTx();
    WriteOut(WireBytes(frame, withChecksum));
    m_frameWrittenAt = std::chrono::steady_clock::now();
    return 1;
}

int CPortCom::WriteBytes(const std::vector<Byte>& bytes) {
    if (!Usable()) {
        CloseGoneDevice();
        return 0;
    }
    // No purge of the output first: bytes are written one piece after another (a frame in
    // slow pieces), and a purge would throw away a piece the other end has not read yet. On a
    // pseudo-terminal it does, even once the drain says the piece is out.
    return WriteOut(bytes) == bytes.size() ? 1 : 0;
}

} // namespace kalvor
