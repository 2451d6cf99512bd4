// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "Answer.h"
#include "DisplayFrame.h"
#include "Rs485.h"

#include <QElapsedTimer>
#include <QString>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <sys/types.h>
#include <vector>

class QSerialPort;

// The serial link to the sign: one COM port, opened by number with the chosen line settings,
// each frame handed to the driver whole, up to its first ETX, in one write, the sign's one-byte
// answer read with a time-out of about one second.
//
// Every wait (answer, byte write, drain) runs through CWaitLoop, so the window keeps painting
// while user input is held back. A device that reports that it is gone (an unplugged USB
// adapter, a pseudo-terminal whose far side closed) closes the port: IsOpen() then answers 0
// and the next send opens it again.
namespace kalvor {

inline constexpr std::chrono::milliseconds kSerialReadTimeout{1001}; // 1 ms per byte + 1000
// A write's time-out: this much per byte, plus kSerialWriteTimeoutConstant once.
inline constexpr std::chrono::milliseconds kSerialWriteTimeoutPerByte{1};
inline constexpr std::chrono::milliseconds kSerialWriteTimeoutConstant{100};
// Added to the time the frame takes on the line at the chosen speed when waiting for the
// transmitter to empty.
inline constexpr std::chrono::milliseconds kSerialDrainMargin{100};
// How often the transmit queue is looked at while draining.
inline constexpr std::chrono::milliseconds kSerialDrainPoll{2};
// Received bytes the port keeps until they are read, like a serial driver's receive buffer.
// Beyond it the port stops reading from the device, which then holds back or drops what
// comes: a sign that floods the line cannot make the tool's memory grow.
inline constexpr qint64 kSerialReceiveBufferBytes = 4096;
// A device node made this recently may still be root's alone until the device manager gives
// it its group: a refused open is tried again until it is this old, before it is reported.
inline constexpr std::chrono::milliseconds kNewDevicePermissionGrace{2000};
inline constexpr std::chrono::milliseconds kNewDevicePermissionRetry{200};
// After a wait for an answer that ended without one, how long the next frame holds back for
// that answer to come in late (it is then thrown away). Without it, an answer up to this much
// late would land in the next frame's wait and be taken for its answer. A port let go with an
// answer owed leaves a note (OwedAnswer.h), and the next process on the device waits the same.
inline constexpr std::chrono::milliseconds kLateAnswerWindow{500};
// Values of late bytes kept for a look at them; beyond that they are only counted.
inline constexpr std::size_t kLateBytesKept = 16;

// Bytes that were waiting in the receive buffer when a frame was about to be written: answers
// that came after the wait for their own frame had ended, or noise. They are thrown away so
// that the new frame's wait reads only what came after the frame.
struct LateBytes {
    std::size_t count = 0;
    std::vector<quint8> values;       // the first kLateBytesKept of them, in order
    std::chrono::milliseconds age{0}; // how long the oldest had been waiting, as far as seen
};

class CPortCom {
public:
    CPortCom();
    virtual ~CPortCom();
    CPortCom(const CPortCom&) = delete;
    CPortCom& operator=(const CPortCom&) = delete;

    // portIndex 0 is COM1. parity: 0 none, 1 odd, 2 even, 3 mark, 4 space. One stop bit.
    // The device is taken for this process alone. Returns 1 when the port is open and
    // configured, 0 otherwise (LastOpenError() then says why). Besides the lock file and the
    // exclusive mode of QSerialPort it takes an flock() on the device, the lock the other
    // serial programs look for.
    int Open(int portIndex, quint32 speed, quint8 dataBits, quint8 parity);
    // Opening discards whatever waited in the device's input (tcflush TCIFLUSH). When the last
    // process on the device left an answer owed, the first frame first gives it the rest of its
    // time to come, and sets it aside as late.
    //
    // Discards pending output, then pending input, and releases the device; an answer still
    // owed (the last frame unanswered) is noted for the next process on the device, as it is
    // when the object goes with the port open.
    // 1 when an open device was closed, 0 when there was none.
    int Close();
    int IsOpen() const { return m_bOpen; }
    // COM number of the open port (1 for COM1), 0 when closed.
    int OpenComNumber() const { return m_bOpen ? m_portIndex + 1 : 0; }
    // 1 and the byte when one arrived within the read time-out, 0 otherwise.
    int ReadByte(quint8& b);
    // The same with a time-out of the caller's, counted from now.
    int ReadByte(quint8& b, std::chrono::milliseconds timeout);
    // 1 when the byte read is ACK. Takes exactly one byte from the line, whatever it is.
    int WaitAck();
    // Waits as WaitAck does and says what came: ACK, NAK, another byte (with the bytes that
    // already wait behind it, looked at but left on the line), or nothing; with the time from
    // the frame's last byte handed to the line to the answer's first byte, and the time the
    // frame held back for a late answer to an earlier one. Takes exactly one byte. A wait
    // given is the read time-out for this answer; none is the port's own.
    Answer AwaitAnswer(std::optional<std::chrono::milliseconds> wait = std::nullopt);
    // Discards the output not yet sent. The receive side is left alone.
    int PurgeTx();
    // Discards what was received and not read yet. The transmit side is left alone.
    int PurgeRx();
    // First reads and throws away whatever waits in the receive buffer (see LastLateBytes()),
    // so that no byte that came before the frame is taken for its answer; when the last wait
    // for an answer ended without one less than kLateAnswerWindow ago, it first gives that
    // answer the rest of the window to come. Then writes up to and including the first ETX,
    // then the following byte when withChecksum (0x00 when the ETX ends the frame), all in one
    // write (the rest written as room comes, if the driver takes only part), then waits until
    // everything has left the line. What the driver has not taken within the write time-out
    // (1 ms a byte + 100 ms) is dropped, with what of the frame still waits to go out.
    // A frame without ETX puts nothing on the line. Always 1.
    int WriteFrame(const DisplayFrame& frame, bool withChecksum);
    // Writes the bytes exactly as given, in one write as WriteFrame does, then waits until
    // they have left the line. 1 when every byte went out, 0 otherwise.
    int WriteBytes(const std::vector<Byte>& bytes);

    // What the last WriteFrame threw away before writing (nothing for a closed port).
    const LateBytes& LastLateBytes() const { return m_lastLate; }
    // Reads and throws away what waits unread now, as WriteFrame does before a frame (it counts
    // in LateAnswerBytes()); returns how many bytes that was. 0 for a closed port.
    std::size_t DiscardUnread();
    // Bytes thrown away that way since this object was made.
    quint64 LateAnswerBytes() const { return m_lateTotal; }

    // Device path of the last Open and, after a failure, why it failed in plain words (also
    // why the port closed itself when its device went away). Empty after a successful Open.
    QString DevicePath() const { return m_devicePath; }
    QString LastOpenError() const { return m_lastError; }

    // Line settings asked for by the last Open. A pseudo-terminal takes the speed but neither
    // parity nor data bits; a real UART gets them all, or Open fails.
    quint32 Speed() const { return m_speed; }
    quint8 DataBits() const { return m_dataBits; }
    quint8 Parity() const { return m_parity; }
    // The RS-485 mode set on the open port (see Rs485.h); off when none was asked for.
    bool Rs485Active() const { return m_rs485.Active(); }
    // Where the RS-485 ioctls go (a test's stand-in); the device itself by default.
    void SetRs485Device(IRs485Device& device) { m_rs485 = CRs485Mode(device); }

protected:
    int m_bOpen = 0;

private:
    bool OpenDevice();
    void OnPortError(int error);
    bool DeviceHungUp() const;
    void CloseGoneDevice();
    bool Usable() const;
    std::size_t WriteWhole(const std::vector<Byte>& bytes);
    bool AwaitWriteRoom(std::chrono::steady_clock::time_point deadline);
    std::size_t WriteOut(const std::vector<Byte>& bytes);
    void Drain(std::size_t byteCount);
    bool TransmitterEmpty() const;
    void AwaitOwedAnswer();
    void NoteOwedAnswer();
    void DiscardLateBytes();
    void NoteReceived();
    void ForgetUnread();
    QString ComName() const;

    std::unique_ptr<QSerialPort> m_port;
    QString m_devicePath; // as named: KALVOR_COM<n>, the COM mapping or /dev/ttyS<n-1>
    QString m_device;     // the device itself, symbolic links resolved
    QString m_lastError;
    int m_portIndex = 0;
    quint32 m_speed = 0;
    quint8 m_dataBits = 8;
    quint8 m_parity = 0;
    bool m_deviceGone = false;
    quint64 m_session = 0; // counts Opens, so a late notice of a gone device skips a new session
    QElapsedTimer m_unreadSince; // runs while received bytes wait unread
    dev_t m_deviceNumber = 0;    // of the open device, for the note of an owed answer
    // Until when the answer to an earlier frame may still come in: set when a wait for an
    // answer ended without one, or by the note the last process on the device left.
    std::optional<std::chrono::steady_clock::time_point> m_owedUntil;
    // When the last frame left, while nothing has been read for it yet.
    std::optional<std::chrono::steady_clock::time_point> m_unansweredSince;
    // When the first byte not read yet came in, the last frame's last byte left, and when the
    // byte the last read took had come in.
    std::optional<std::chrono::steady_clock::time_point> m_firstUnreadAt;
    std::optional<std::chrono::steady_clock::time_point> m_frameWrittenAt;
    std::optional<std::chrono::steady_clock::time_point> m_lastReadArrival;
    std::chrono::microseconds m_lastGraceWait{0};
    LateBytes m_lastLate;
    quint64 m_lateTotal = 0;
    CRs485Mode m_rs485;
};

} // namespace kalvor
