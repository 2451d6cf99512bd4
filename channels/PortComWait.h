// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "WaitLoop.h"

#include <QMetaObject>
#include <QObject>
#include <QSerialPort>

#include <utility>
#include <vector>

// The serial port's waits (PortCom*.cpp only): each runs a CWaitLoop woken by what the port
// reports.
namespace kalvor {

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
inline void WakeOnPortSignals(CWaitConnections& connections, QSerialPort* port, CWaitLoop& wait) {
    connections.Add(
        QObject::connect(port, &QSerialPort::readyRead, port, [&wait] { wait.Wake(); }));
    connections.Add(
        QObject::connect(port, &QSerialPort::bytesWritten, port, [&wait] { wait.Wake(); }));
    connections.Add(
        QObject::connect(port, &QSerialPort::errorOccurred, port, [&wait] { wait.Wake(); }));
    connections.Add(
        QObject::connect(port, &QSerialPort::aboutToClose, port, [&wait] { wait.Wake(); }));
}

} // namespace kalvor
