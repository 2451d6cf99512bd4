// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

// The signals that end a run cleanly, as a Qt signal on the event loop: SIGTERM and SIGHUP
// always, SIGINT unless it was ignored when the program started (a shell starts background
// jobs that way, and they must not stop on the terminal's Ctrl-C). The handler only writes
// the signal's number into a pipe, and a socket notifier on the pipe's other end emits
// signalled(). A second signal, while the first is still being served, ends the program at
// once, the way the signal ends a program that does not handle it.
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
