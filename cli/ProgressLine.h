// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

// The progress line on stderr while a run goes on: counts, rate, elapsed time and, for a
// bounded run, the time left. Drawn only when stderr is a terminal, redrawn in place a few
// times a second, and wiped before anything else is printed.
namespace kalvor::cli {

inline constexpr std::chrono::milliseconds kProgressPeriod{250};

class CProgressLine : public QObject {
    Q_OBJECT
public:
    // text() makes the line's text each time it is drawn.
    explicit CProgressLine(std::function<QString()> text, QObject* parent = nullptr);
    ~CProgressLine() override;

    // Whether stderr is a terminal, and so whether anything is drawn at all.
    bool Enabled() const { return m_enabled; }
    void Start();
    void Stop();
    // Wipes the line (before a line of output), to be drawn again at the next tick.
    void Wipe();

    // "1:02:03" or "2:03".
    static QString Clock(double seconds);

private:
    void Draw();

    std::function<QString()> m_text;
    QTimer m_timer;
    bool m_enabled = false;
    bool m_shown = false;
};

} // namespace kalvor::cli
