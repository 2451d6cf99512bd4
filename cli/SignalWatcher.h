// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

// SIGINT and SIGTERM as a Qt signal on the event loop: the handler only writes the signal's
// number into a pipe, and a socket notifier on the pipe's other end emits signalled(). The
// handlers are installed once per signal (SA_RESETHAND): a second Ctrl-C, while the first is
// still being served, ends the program the usual way.
namespace kalvor::cli {

class CSignalWatcher : public QObject {
    Q_OBJECT
public:
    explicit CSignalWatcher(QObject* parent = nullptr);
    ~CSignalWatcher() override;

    // False when the pipe or the handlers could not be set up.
    bool IsWatching() const { return m_watching; }

signals:
    void signalled(int signalNumber);

private:
    void Drain();

    bool m_watching = false;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace kalvor::cli
