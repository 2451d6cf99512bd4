// SPDX-License-Identifier: GPL-3.0-or-later

#include "RepaintPacer.h"

#include "WaitState.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace kalvor {

namespace {
// The fastest refresh the pacer follows.
constexpr double kMaxFramesPerSecond = 60.0;
// Without a word from the caller, the held widgets paint this many frames after they last did.
constexpr int kFallbackFrames = 2;
// Waits that follow one another closely put a paint off for this many frames at most.
constexpr int kMaxHeldFrames = 4;
} // namespace

CRepaintPacer::CRepaintPacer(QObject* parent) : QObject(parent) {
    m_frame.setSingleShot(true);
    m_frame.setTimerType(Qt::PreciseTimer);
    connect(&m_frame, &QTimer::timeout, this, &CRepaintPacer::OnFrame);
}

void CRepaintPacer::Add(QWidget* widget) {
    if (!widget)
        return;
    m_widgets.emplace_back(widget);
    widget->installEventFilter(this);
    if (m_holding)
        widget->setUpdatesEnabled(false);
}

std::chrono::milliseconds CRepaintPacer::FramePeriod() const {
    const QScreen* screen = nullptr;
    for (const QPointer<QWidget>& w : m_widgets)
        if (w && (screen = w->screen()))
            break;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    double rate = screen ? screen->refreshRate() : kMaxFramesPerSecond;
    if (!(rate >= 1.0) || rate > kMaxFramesPerSecond)
        rate = kMaxFramesPerSecond;
    return std::chrono::milliseconds(qint64(std::ceil(1000.0 / rate)));
}

void CRepaintPacer::Hold() {
    if (m_holding)
        return;
    m_holding = true;
    m_heldFor.start();
    for (const QPointer<QWidget>& w : m_widgets)
        if (w)
            w->setUpdatesEnabled(false);
    const qint64 due = kFallbackFrames * FramePeriod().count();
    const qint64 since = m_sinceRelease.isValid() ? m_sinceRelease.elapsed() : due;
    m_frame.start(std::chrono::milliseconds(std::max<qint64>(0, due - since)));
}

void CRepaintPacer::ReleaseIfDue() {
    if (m_holding &&
        (!m_sinceRelease.isValid() || m_sinceRelease.elapsed() >= FramePeriod().count()))
        Release();
}

void CRepaintPacer::OnFrame() {
    // Not into a wait that has just begun (a step whose sign answers at once); into a long one,
    // or after a few frames of waits one after the other, yes.
    const auto frame = FramePeriod();
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(WaitRunningFor());
    if (WaitRunning() && waited < frame && m_heldFor.elapsed() < kMaxHeldFrames * frame.count()) {
        m_frame.start(frame - waited);
        return;
    }
    Release();
}

bool CRepaintPacer::eventFilter(QObject* watched, QEvent* event) {
    // A held widget that is hidden does not clear its place (its painting is off): what stands
    // under it is painted at once, so that none of its pixels outlive it.
    if (m_holding && event->type() == QEvent::Hide && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        if (QWidget* parent = widget->parentWidget(); parent && !widget->isWindow())
            parent->update(widget->geometry());
    }
    return QObject::eventFilter(watched, event);
}

void CRepaintPacer::Release() {
    m_frame.stop();
    if (!m_holding)
        return;
    m_holding = false;
    // Enabling updates repaints each widget whole, as it stands now.
    for (const QPointer<QWidget>& w : m_widgets)
        if (w)
            w->setUpdatesEnabled(true);
    m_sinceRelease.start();
}

} // namespace kalvor
