// SPDX-License-Identifier: GPL-3.0-or-later

// The focus ring: drawn for a focused control of its own window only, and shown in every dialog
// the window opens, read by its pixels. Two windows open at once do not stand on each other.
#include "ControlIds.h"
#include "FocusRing.h"
#include "KalvorDlg.h"
#include "LogActions.h"
#include "PreviousLogsDlg.h"
#include "RunResultsDlg.h"
#include "TempStateHome.h"

#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

using namespace kalvor;

namespace {

int Distance(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
           std::abs(a.blue() - b.blue());
}

QColor Highlight(const QWidget& w) {
    return w.palette().color(QPalette::Active, QPalette::Highlight);
}

// The middle of each side of a rectangle, one pixel inside.
QList<QPoint> Sides(const QRect& r) {
    const QPoint c = r.center();
    return {QPoint(r.left() + 1, c.y()), QPoint(r.right() - 1, c.y()), QPoint(c.x(), r.top() + 1),
            QPoint(c.x(), r.bottom() - 1)};
}

int HighlightedSides(QWidget& window, const QRect& r) {
    const QImage shot = window.grab().toImage();
    const qreal ratio = shot.devicePixelRatio();
    int n = 0;
    for (const QPoint at : Sides(r)) {
        const QPoint px(int(at.x() * ratio), int(at.y() * ratio));
        if (shot.rect().contains(px) && Distance(shot.pixelColor(px), Highlight(window)) < 40)
            ++n;
    }
    return n;
}

// The window's ring stands, visible, around the widget that has the focus (or the control it
// belongs to), its four sides in the highlight colour.
bool RingShows(QWidget& window) {
    auto* ring = window.findChild<CFocusRing*>(QString(), Qt::FindDirectChildrenOnly);
    QWidget* focus = QApplication::focusWidget();
    if (!ring || !ring->isVisible() || !ring->Target() || !focus || focus->window() != &window)
        return false;
    if (focus != ring->Target() && !ring->Target()->isAncestorOf(focus))
        return false;
    return HighlightedSides(window, ring->geometry()) == 4;
}

void Activate(QWidget& w) {
    w.show();
    QApplication::setActiveWindow(&w);
    QVERIFY(QTest::qWaitForWindowActive(&w));
}

} // namespace

class TstFocusRing : public QObject {
    Q_OBJECT
    TempStateHome m_state;

private slots:
    void noStrayRingWhileABoxIsOpen();
    void everyDialogShowsFocus();
    void secondWindowIsCascaded();
};

// A box over the window takes the focus: the window's ring goes (nothing is drawn where the
// box stands, read as window coordinates) and comes back when the box is closed.
void TstFocusRing::noStrayRingWhileABoxIsOpen() {
    CKalvorDlg dlg;
    Activate(dlg);
    dlg.findChild<QWidget*>(QStringLiteral("ctl%1").arg(ctl::Message))->setFocus();
    QTRY_VERIFY(RingShows(dlg));

    QMessageBox box(QMessageBox::Warning, QStringLiteral("Kalvor"),
                    QStringLiteral("No ACK Received !"), QMessageBox::Ok, &dlg);
    box.move(dlg.pos() + QPoint(60, 40));
    Activate(box);
    QTRY_VERIFY(!dlg.findChild<CFocusRing*>()->isVisible());
    const QRect whereTheBoxIs(box.pos(), box.size());
    QCOMPARE(HighlightedSides(dlg, whereTheBoxIs), 0);

    box.close();
    Activate(dlg);
    QTRY_VERIFY(RingShows(dlg));
}

// Find, Run results, Previous Logs and About show the focus as the window does.
void TstFocusRing::everyDialogShowsFocus() {
    CKalvorDlg dlg;
    Activate(dlg);
    const auto byKeys = [&dlg](const QKeySequence& keys) {
        QTest::keySequence(&dlg, keys);
        QWidget* shown = QApplication::activeWindow();
        return shown != &dlg ? shown : nullptr;
    };
    for (const QKeySequence& keys :
         {QKeySequence(QKeySequence::Find), QKeySequence(Qt::CTRL | Qt::Key_R),
          QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L)}) {
        QWidget* dialog = nullptr;
        QTRY_VERIFY((dialog = byKeys(keys)) != nullptr);
        QVERIFY(QTest::qWaitForWindowActive(dialog));
        if (!QApplication::focusWidget() || QApplication::focusWidget()->window() != dialog)
            dialog->nextInFocusChain()->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY2(RingShows(*dialog), qPrintable(dialog->windowTitle()));
        // Tab moves it on.
        QWidget* before = QApplication::focusWidget();
        QTest::keyClick(before, Qt::Key_Tab);
        QVERIFY(QApplication::focusWidget() != before);
        QTRY_VERIFY2(RingShows(*dialog), qPrintable(dialog->windowTitle()));
        dialog->close();
        Activate(dlg);
    }
    // The About box is modal: looked at while it is up.
    bool shown = false;
    QTimer::singleShot(0, &dlg, [&] {
        QWidget* about = QApplication::activeModalWidget();
        if (about && QTest::qWaitForWindowActive(about)) {
            if (!QApplication::focusWidget() || QApplication::focusWidget()->window() != about)
                about->nextInFocusChain()->setFocus(Qt::TabFocusReason);
            QTRY_VERIFY(RingShows(*about));
            shown = true;
        }
        if (about)
            about->close();
    });
    dlg.OnSysCommand(IDM_ABOUTBOX);
    QVERIFY(shown);
}

void TstFocusRing::secondWindowIsCascaded() {
    CKalvorDlg first;
    first.show();
    QVERIFY(QTest::qWaitForWindowExposed(&first));
    CKalvorDlg second;
    second.show();
    QVERIFY(QTest::qWaitForWindowExposed(&second));
    QCOMPARE(second.pos() - first.pos(), QPoint(30, 30));
}

QTEST_MAIN(TstFocusRing)
#include "tst_focusring.moc"
