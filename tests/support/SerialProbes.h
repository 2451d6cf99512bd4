// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QTimer>

#include <cerrno>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

// What the serial tests look at from outside the port: the pauses the port's wait loops take,
// and a terminal's exclusive mode.

// Counts the 100 ms pauses (single-shot timers of 50 to 100 ms) of the wait loops.
class CPauseCounter : public QObject {
public:
    CPauseCounter() { QCoreApplication::instance()->installEventFilter(this); }
    ~CPauseCounter() override { QCoreApplication::instance()->removeEventFilter(this); }
    int Count() const { return m_count; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Timer) {
            auto* timer = qobject_cast<QTimer*>(watched);
            if (timer && timer->isSingleShot() && timer->interval() >= 50 &&
                timer->interval() <= 100)
                ++m_count;
        }
        return false;
    }

private:
    int m_count = 0;
};

// The terminal's exclusive mode, looked at through a descriptor of a moment: 1 on, 0 off, -1
// when it cannot be told. An open it refuses (not root) says on.
inline int ExclusiveMode(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return errno == EBUSY ? 1 : -1;
    int on = -1;
    if (::ioctl(fd, TIOCGEXCL, &on) != 0)
        on = -1;
    ::close(fd);
    return on;
}
