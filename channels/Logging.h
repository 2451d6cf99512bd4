// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QString>

#include <cstdint>
#include <vector>

// Diagnostic messages for the field: what the serial and socket layers did, with bytes and
// timing. Every category is off unless QT_LOGGING_RULES turns it on, for example
// QT_LOGGING_RULES="kalvor.*=true". An off category costs one flag test per message: the
// message's arguments are not even evaluated.
namespace kalvor {

// The level from which a category logs when no rule says otherwise: above every level this
// tool uses, so that nothing is printed unless asked for.
inline constexpr QtMsgType kLogDefaultLevel = QtCriticalMsg;

Q_DECLARE_LOGGING_CATEGORY(lcSerial) // kalvor.serial
Q_DECLARE_LOGGING_CATEGORY(lcSocket) // kalvor.socket

// "02 30 30 54 0d 03 1a": bytes in hex, for the log.
QByteArray LogHex(const std::vector<std::uint8_t>& bytes);
QByteArray LogHex(const char* data, qint64 size);

// ", errno N" when errno still holds the system error that Qt reported with this text (Qt names
// a failed system call by its strerror text), nothing when the failure was Qt's own.
QByteArray LogErrnoOf(const QString& qtErrorText);

// Milliseconds since it was made, for the log. The clock is only read when the category
// logs debug messages at that moment; otherwise Ms() is 0.
class CLogClock {
public:
    explicit CLogClock(const QLoggingCategory& category) {
        if (category.isDebugEnabled())
            m_timer.start();
    }
    double Ms() const { return m_timer.isValid() ? double(m_timer.nsecsElapsed()) / 1e6 : 0.0; }

private:
    QElapsedTimer m_timer;
};

} // namespace kalvor
