// SPDX-License-Identifier: GPL-3.0-or-later

// Renders the operator window to a PNG file:
//   kalvor_screenshot [out.png] [--mode serial|udp|tcp] [--run-layout] [--about about.png]
//                     [--icons icons.png] [--serial-ports ports.png] [--dark]
//                     [--focus <control id>[:<keys>]]...
// The window is shown as it opens; the options switch the Mode list, show the run layout, or
// also render the About box, the Serial ports dialog, or the icons side by side at 16, 32 and
// 128 pixels. --dark draws it in a dark palette; --focus gives a control the keyboard focus,
// and then types the keys given after a colon into it (digits, dots and blanks), to show the
// focus mark, the fields and their markers; given again, the next control takes the focus in
// turn, so that the last one keeps it. The scale comes from QT_SCALE_FACTOR.
#include "AboutDlg.h"
#include "DialogBuilder.h"
#include "DialogTemplate.h"
#include "Icons.h"
#include "KalvorApp.h"
#include "KalvorDlg.h"
#include "SerialPortsDlg.h"
#include "SerialPortsUi.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QPainter>
#include <QPalette>
#include <QPixmap>

#include <cstdio>
#include <cstring>

namespace {

void Settle() {
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
}

bool Save(QWidget& widget, const QString& path) {
    Settle();
    const QPixmap shot = widget.grab();
    if (!shot.save(path)) {
        std::fprintf(stderr, "kalvor_screenshot: cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s (%dx%d)\n", qPrintable(path), shot.width(), shot.height());
    return true;
}

QPalette DarkPalette() {
    QPalette p;
    p.setColor(QPalette::Window, QColor(53, 53, 53));
    p.setColor(QPalette::WindowText, Qt::white);
    p.setColor(QPalette::Base, QColor(35, 35, 35));
    p.setColor(QPalette::AlternateBase, QColor(53, 53, 53));
    p.setColor(QPalette::ToolTipBase, QColor(25, 25, 25));
    p.setColor(QPalette::ToolTipText, Qt::white);
    p.setColor(QPalette::Text, Qt::white);
    p.setColor(QPalette::Button, QColor(53, 53, 53));
    p.setColor(QPalette::ButtonText, Qt::white);
    p.setColor(QPalette::Mid, QColor(90, 90, 90));
    p.setColor(QPalette::Highlight, QColor(42, 130, 218));
    p.setColor(QPalette::HighlightedText, Qt::black);
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(127, 127, 127));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(127, 127, 127));
    return p;
}

// Types keys into whichever widget has the focus, as the keyboard would.
void TypeKeys(const QString& keys) {
    for (const QChar ch : keys) {
        QWidget* target = QApplication::focusWidget();
        if (!target)
            return;
        const int key = ch == QLatin1Char('.')   ? int(Qt::Key_Period)
                        : ch == QLatin1Char(' ') ? int(Qt::Key_Space)
                                                 : int(ch.unicode());
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(ch));
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(target, &press);
        QApplication::sendEvent(target, &release);
    }
}

} // namespace

int main(int argc, char** argv) {
    kalvor::CKalvorApp app(argc, argv);
    QString out = QStringLiteral("kalvor-window.png");
    QString aboutOut;
    QString iconsOut;
    QString portsOut;
    int mode = -1;
    bool runLayout = false;
    QStringList focus;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--mode") && i + 1 < argc) {
            const QString name = QString::fromLocal8Bit(argv[++i]).toUpper();
            mode = name == QLatin1String("UDP") ? 1 : name == QLatin1String("TCP") ? 2 : 0;
        } else if (!std::strcmp(argv[i], "--dark")) {
            QApplication::setPalette(DarkPalette());
        } else if (!std::strcmp(argv[i], "--focus") && i + 1 < argc) {
            focus << QString::fromLocal8Bit(argv[++i]);
        } else if (!std::strcmp(argv[i], "--run-layout")) {
            runLayout = true;
        } else if (!std::strcmp(argv[i], "--icons") && i + 1 < argc) {
            iconsOut = QString::fromLocal8Bit(argv[++i]);
        } else if (!std::strcmp(argv[i], "--serial-ports") && i + 1 < argc) {
            portsOut = QString::fromLocal8Bit(argv[++i]);
        } else if (!std::strcmp(argv[i], "--about") && i + 1 < argc) {
            aboutOut = QString::fromLocal8Bit(argv[++i]);
        } else {
            out = QString::fromLocal8Bit(argv[i]);
        }
    }

    kalvor::CKalvorDlg dlg;
    dlg.show();
    if (mode >= 0) {
        auto* combo = dlg.findChild<QComboBox*>(QStringLiteral("ctl1023"));
        combo->setCurrentIndex(mode);
        dlg.OnModeChange();
    }
    if (runLayout)
        dlg.SetRunLayout(true);
    if (!focus.isEmpty()) {
        dlg.activateWindow();
        QApplication::setActiveWindow(&dlg);
        Settle();
    }
    for (const QString& step : focus) {
        const QString id = step.section(QLatin1Char(':'), 0, 0);
        if (QWidget* control = dlg.findChild<QWidget*>(QStringLiteral("ctl") + id))
            control->setFocus(Qt::TabFocusReason);
        Settle();
        TypeKeys(step.section(QLatin1Char(':'), 1));
    }
    if (!Save(dlg, out))
        return 1;
    if (!aboutOut.isEmpty()) {
        kalvor::CAboutDlg about(&dlg);
        about.show();
        if (!Save(about, aboutOut))
            return 1;
    }
    if (!portsOut.isEmpty()) {
        kalvor::CSerialPortsDlg ports(
            dlg.SerialPorts().Registry(), [&dlg] { return dlg.Links().Port().OpenComNumber(); },
            &dlg);
        ports.SelectCom(dlg.Values().ComNumber());
        ports.show();
        if (!Save(ports, portsOut))
            return 1;
    }
    if (!iconsOut.isEmpty()) {
        constexpr int kSizes[] = {16, 32, 128};
        QPixmap sheet(int(std::size(kalvor::res::kIconIds)) * 140, 190);
        sheet.fill(Qt::white);
        QPainter painter(&sheet);
        int x = 4;
        for (int id : kalvor::res::kIconIds) {
            int y = 4;
            for (int size : kSizes) {
                painter.drawPixmap(x, y, kalvor::LoadIcon(id).pixmap(size, size));
                y += size + 4;
            }
            painter.drawText(x + 40, 20, QString::number(id));
            x += 140;
        }
        painter.end();
        if (!sheet.save(iconsOut))
            return 1;
        std::printf("%s\n", qPrintable(iconsOut));
    }
    return 0;
}
