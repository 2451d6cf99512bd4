// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "Certify.h"
#include "CertifyReport.h"
#include "ComPortEnv.h"
#include "DisplaySim.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>
#include <sstream>

// A sign for the certification tests: the display simulator in this thread, reached over one
// link (udp, tcp, or pty as COM1), and the options that aim a certification at it.
class CertifySign {
public:
    // The options go to the simulator, for example to choose how it answers.
    explicit CertifySign(const kalvor::sim::SimOptions& options = {}) : m_sim(options) {}

    // Any link other than "udp" or "tcp" is taken as a pseudo-terminal; the UDP and TCP listeners
    // take port 0 so the system picks a free port.
    bool Start(const QString& link) {
        m_link = link;
        if (link == QLatin1String("udp"))
            return m_sim.ListenUdp(0);
        if (link == QLatin1String("tcp"))
            return m_sim.ListenTcp(0);
        if (!m_sim.OpenPty())
            return false;
        // COM1 is pointed at the pty; the object lives as long as the sign so the mapping holds
        // through the certification.
        m_com = std::make_unique<ComPortEnv>(1, m_sim.PtyPath());
        return true;
    }

    // Call after a successful Start: the ports are read from the listening simulator, and the link
    // kind from what Start recorded.
    kalvor::certify::CertifyOptions Options() const {
        kalvor::certify::CertifyOptions o;
        if (m_link == QLatin1String("udp") || m_link == QLatin1String("tcp")) {
            const bool udp = m_link == QLatin1String("udp");
            o.form.linkMode = udp ? kalvor::LinkMode::Udp : kalvor::LinkMode::Tcp;
            o.form.ipText = "127.0.0.1";
            const quint16 port = udp ? m_sim.UdpPort() : m_sim.TcpPort();
            o.form.targetPortText = std::to_string(port);
            o.linkName = m_link.toStdString() + " 127.0.0.1:" + std::to_string(port);
        } else {
            o.form.linkMode = kalvor::LinkMode::Serial;
            // Index 0 is COM1, matching the ComPortEnv made in Start.
            o.form.serial.portIndex = 0;
            o.form.serial.speedIndex = 4; // 9600 Bd
            o.linkName = "COM1 (" + m_sim.PtyPath().toStdString() + ") at 9600 Bd 7E1";
        }
        return o;
    }

    kalvor::sim::CDisplaySim& Sim() { return m_sim; }

private:
    kalvor::sim::CDisplaySim m_sim;
    QString m_link;
    std::unique_ptr<ComPortEnv> m_com;
};

// What RunCertify printed and returned.
struct CertifyOutcome {
    // Stays -1 only if RunCertify was never called.
    int status = -1;
    QString out;
    QString err;
};

// Collects RunCertify's two streams into strings so tests can search them; the status is what it
// returned.
inline CertifyOutcome Certify(const kalvor::certify::CertifyOptions& options) {
    std::ostringstream out;
    std::ostringstream err;
    CertifyOutcome outcome;
    outcome.status = kalvor::certify::RunCertify(options, out, err);
    outcome.out = QString::fromStdString(out.str());
    outcome.err = QString::fromStdString(err.str());
    return outcome;
}

// Check id -> verdict, from JSON Lines output.
inline QMap<QString, QString> VerdictsFromJson(const QString& jsonLines,
                                               QString* problem = nullptr) {
    QMap<QString, QString> verdicts;
    for (const QString& line : jsonLines.split(u'\n', Qt::SkipEmptyParts)) {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8(), &error);
        if (error.error != QJsonParseError::NoError || !doc.isObject()) {
            if (problem)
                *problem = QStringLiteral("not JSON: ") + line;
            return {};
        }
        const QJsonObject object = doc.object();
        if (object.value(QStringLiteral("event")).toString() == QLatin1String("check"))
            verdicts.insert(object.value(QStringLiteral("check")).toString(),
                            object.value(QStringLiteral("verdict")).toString());
    }
    return verdicts;
}

// The checks whose verdict is one of these.
inline QStringList ChecksWith(const QMap<QString, QString>& verdicts, const QStringList& wanted) {
    QStringList ids;
    for (auto it = verdicts.begin(); it != verdicts.end(); ++it)
        if (wanted.contains(it.value()))
            ids << it.key();
    return ids;
}

// Every check of the battery, in its order.
inline const QStringList kAllChecks{"default-frame", "attributes",  "escaping",   "long-message",
                                    "escape-0x82",   "escape-0x83", "xor-test",   "wrong-checksum",
                                    "cut-frame",     "addresses",   "resync",     "slow-writers",
                                    "answer-time",   "top-rate",    "no-checksum"};
