// SPDX-License-Identifier: GPL-3.0-or-later

#include "ProgressLine.h"

#include <cmath>
#include <cstdio>
#include <unistd.h>

namespace kalvor::cli {

// The terminal test is made once, here: when stderr is redirected, Start never arms the timer and
// Draw returns at once, so no escape codes reach a file or a pipe.
CProgressLine::CProgressLine(std::function<QString()> text, QObject* parent)
    : QObject(parent), m_text(std::move(text)), m_enabled(::isatty(STDERR_FILENO) == 1) {
    m_timer.setInterval(kProgressPeriod);
    connect(&m_timer, &QTimer::timeout, this, &CProgressLine::Draw);
}

CProgressLine::~CProgressLine() {
    Stop();
}

void CProgressLine::Start() {
    if (!m_enabled)
        return;
    m_timer.start();
    // Drawn at once so the line appears without waiting a whole kProgressPeriod for the first
    // tick.
    Draw();
}

void CProgressLine::Stop() {
    m_timer.stop();
    Wipe();
}

void CProgressLine::Wipe() {
    if (!m_shown)
        return;
    // "\r" returns to column 0 and "\033[K" erases to the end of the line, so the next output
    // starts on a clean line where the progress was.
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    m_shown = false;
}

void CProgressLine::Draw() {
    if (!m_enabled || !m_text)
        return;
    const QByteArray line = m_text().toUtf8();
    std::fputs("\r\033[K", stderr);
    std::fwrite(line.constData(), 1, std::size_t(line.size()), stderr);
    std::fflush(stderr);
    m_shown = true;
}

QString CProgressLine::Clock(double seconds) {
    // Negative seconds count as zero and the value is rounded to whole seconds: 3723.4 gives h 1,
    // m 2, s 3, "1:02:03"; 123 gives "2:03", with the minutes unpadded when there are no hours.
    const long long total = std::llround(std::max(0.0, seconds));
    const long long h = total / 3600;
    const long long m = (total / 60) % 60;
    const long long s = total % 60;
    if (h > 0)
        return QStringLiteral("%1:%2:%3")
            .arg(h)
            .arg(m, 2, 10, QLatin1Char('0'))
            .arg(s, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(m).arg(s, 2, 10, QLatin1Char('0'));
}

} // namespace kalvor::cli
