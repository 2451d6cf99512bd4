// SPDX-License-Identifier: GPL-3.0-or-later

// The repaint pacer: held widgets change at once and paint at most once per frame, not inside
// a wait that has lasted less than a frame, and within a frame or two of a long wait's start.
#include "RepaintPacer.h"
#include "WaitLoop.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QtTest>

#include <vector>

using namespace kalvor;

namespace {

constexpr auto kLongWait = std::chrono::milliseconds(600);

// Counts the paints of a widget, with the moment of each.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            m_paints.push_back(m_clock.elapsed());
        return false;
    }
    int Count() const { return int(m_paints.size()); }
    // ms since the counter was made.
    const std::vector<qint64>& Moments() const { return m_paints; }
    qint64 Now() const { return m_clock.elapsed(); }
    void Clear() { m_paints.clear(); }

private:
    QElapsedTimer m_clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    std::vector<qint64> m_paints;
};

// A shown label under a pacer, painted once and settled.
struct Fixture {
    QWidget window;
    QLabel* label = new QLabel(QStringLiteral("0"), &window);
    CRepaintPacer pacer;
    Fixture() {
        window.resize(200, 60);
        label->setGeometry(10, 10, 120, 30);
        pacer.Add(label);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            qFatal("window not exposed");
        QTest::qWait(50);
    }
};

} // namespace

class TstRepaintPacer : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void heldWidgetChangesAtOnceAndPaintsSoon();
    void atMostOnePaintPerFrame();
    void noFrameInAShortWaitAFrameInALongOne();
    void releasePaintsNow();
    void releaseIfDueWaitsForTheFrame();
};

void TstRepaintPacer::initTestCase() {
    CRepaintPacer pacer;
    QVERIFY(pacer.FramePeriod() >= std::chrono::milliseconds(16));
    QVERIFY(pacer.FramePeriod() <= std::chrono::milliseconds(1000));
}

void TstRepaintPacer::heldWidgetChangesAtOnceAndPaintsSoon() {
    Fixture f;
    PaintCounter paints(f.label);
    f.pacer.Hold();
    f.label->setText(QStringLiteral("42"));
    QCOMPARE(f.label->text(), QStringLiteral("42"));
    QVERIFY(f.pacer.Holding());
    QTRY_VERIFY_WITH_TIMEOUT(paints.Count() >= 1, 1000);
    QVERIFY(!f.pacer.Holding());
    QVERIFY(f.label->updatesEnabled());
}

void TstRepaintPacer::atMostOnePaintPerFrame() {
    Fixture f;
    PaintCounter paints(f.label);
    const qint64 frame = f.pacer.FramePeriod().count();
    QElapsedTimer clock;
    clock.start();
    int changes = 0;
    while (clock.elapsed() < 600) {
        f.pacer.Hold();
        f.label->setText(QString::number(++changes));
        QCoreApplication::processEvents();
    }
    const qint64 elapsed = clock.elapsed();
    QTRY_VERIFY_WITH_TIMEOUT(!f.pacer.Holding(), 1000);
    QCoreApplication::processEvents();
    // A machine that pauses only makes fewer frames.
    QVERIFY2(paints.Count() <= elapsed / frame + 2,
             qPrintable(QStringLiteral("%1 paints in %2 ms for %3 changes")
                            .arg(paints.Count())
                            .arg(elapsed)
                            .arg(changes)));
    QVERIFY(paints.Count() >= 1);
    QVERIFY(changes > paints.Count());
}

void TstRepaintPacer::noFrameInAShortWaitAFrameInALongOne() {
    Fixture f;
    const qint64 frame = f.pacer.FramePeriod().count();
    PaintCounter paints(f.label);
    // Nothing was painted lately: the frame is due at once, and the wait puts it off.
    f.pacer.Hold();
    f.label->setText(QStringLiteral("during the wait"));
    const qint64 waitStart = paints.Now();
    PauseKeepingPainted(kLongWait);
    QVERIFY(paints.Count() >= 1); // the window keeps painting in a long wait
    // ... but not before the wait has lasted a frame.
    QVERIFY2(paints.Moments().front() - waitStart >= frame,
             qPrintable(QStringLiteral("painted %1 ms into the wait")
                            .arg(paints.Moments().front() - waitStart)));
    QVERIFY(!f.pacer.Holding());
}

void TstRepaintPacer::releasePaintsNow() {
    Fixture f;
    PaintCounter paints(f.label);
    f.pacer.Hold();
    f.label->setText(QStringLiteral("7"));
    f.pacer.Release();
    QVERIFY(!f.pacer.Holding());
    QCoreApplication::processEvents(); // no frame is due: only the release paints
    QVERIFY(paints.Count() >= 1);
    // A widget that goes away while held is forgotten.
    QPointer<QLabel> gone = new QLabel(&f.window);
    f.pacer.Add(gone);
    f.pacer.Hold();
    delete gone;
    f.pacer.Release();
    QVERIFY(!f.pacer.Holding());
}

void TstRepaintPacer::releaseIfDueWaitsForTheFrame() {
    Fixture f;
    const qint64 frame = f.pacer.FramePeriod().count();
    f.pacer.Hold();
    f.pacer.Release(); // painted just now
    QElapsedTimer sinceRelease;
    sinceRelease.start();
    f.pacer.Hold();
    f.label->setText(QStringLiteral("a burst"));
    f.pacer.ReleaseIfDue();
    if (sinceRelease.elapsed() < frame) // else the machine paused: nothing to tell
        QVERIFY(f.pacer.Holding());
    while (sinceRelease.elapsed() < frame)
        QThread::msleep(1); // no events: the pacer's own timer stays out of it
    f.pacer.ReleaseIfDue();
    QVERIFY(!f.pacer.Holding());
}

QTEST_MAIN(TstRepaintPacer)
#include "tst_repaintpacer.moc"
