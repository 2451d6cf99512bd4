// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QByteArray>
#include <QString>

// Points COM<n> at a device for the life of the object (KALVOR_COM<n>), and puts back what
// was there before when it goes, also when a check fails half-way.
class ComPortEnv {
public:
    ComPortEnv(int n, const QString& device) : m_name("KALVOR_COM" + QByteArray::number(n)) {
        m_hadValue = qEnvironmentVariableIsSet(m_name.constData());
        m_old = qgetenv(m_name.constData());
        qputenv(m_name.constData(), device.toLocal8Bit());
    }
    ~ComPortEnv() {
        if (m_hadValue)
            qputenv(m_name.constData(), m_old);
        else
            qunsetenv(m_name.constData());
    }
    ComPortEnv(const ComPortEnv&) = delete;
    ComPortEnv& operator=(const ComPortEnv&) = delete;

private:
    QByteArray m_name;
    QByteArray m_old;
    bool m_hadValue = false;
};
