// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "CaptureTap.h"
#include "Link.h"
#include "PortCom.h"
#include "SerialSettings.h"

#include <QObject>

#include <memory>

// channels/: the serial port (CPortCom on QSerialPort), COM naming, the socket links and the
// wait that keeps the window painted. It implements the link interfaces of protocol/ (Link.h)
// and is used by app/ (and the command line), never by protocol/ or testrun/.
//
// The links of one operator window (or one command-line run): the serial port, kept open from
// one exchange to the next and reopened only when its settings change, and a socket link made
// afresh for every exchange over UDP or TCP.
namespace kalvor {

class CSignLinks : public QObject, public ISignLinks {
    Q_OBJECT
public:
    explicit CSignLinks(QObject* parent = nullptr);
    ~CSignLinks() override;

    std::unique_ptr<ILink> LinkFor(const FormValues& values) override;

    // Opens the port with these settings, closing it first (and pausing 100 ms) when it is
    // open. Returns what CPortCom::Open returned.
    int OpenSerial(const SerialSettings& settings);
    // A change of COM port, speed or parity: close if open, pause 100 ms, open.
    void ReopenSerial(const SerialSettings& settings);

    CPortCom& Port() { return m_port; }
    const CPortCom& Port() const { return m_port; }
    // Every byte of every link from now on also goes to the tap (a capture file); null stops.
    // The tap must outlive the links made while it is set.
    void SetCaptureTap(ICaptureTap* tap) { m_captureTap = tap; }
    ICaptureTap* CaptureTap() const { return m_captureTap; }
    // How many times the port was asked to open.
    int OpenAttempts() const { return m_openAttempts; }

signals:
    // The port was opened, or failed to open: its state and its reason may have changed.
    void serialPortChanged();

private:
    CPortCom m_port;
    int m_openAttempts = 0;
    ICaptureTap* m_captureTap = nullptr;
};

} // namespace kalvor
