// SPDX-License-Identifier: GPL-3.0-or-later

// Kalvor as the kalvor program runs it (the application object runs the operator window), with
// an operator at the controls who starts a loop test against a sign on 127.0.0.1:
//
//   kalvor_driven --udp PORT [--delay MS] [--escape-after N]
//
// Prints "frame N" for every frame of the run. With --escape-after, presses Escape once N frames
// have gone out (the window ends at once, as Escape does); without it, runs until it is killed.
#include "ControlIds.h"
#include "KalvorApp.h"
#include "KalvorDlg.h"
#include "TestRun.h"
#include "WaitState.h"

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

namespace {

struct Options {
    int port = 0;
    QString delay = QStringLiteral("10");
    int escapeAfter = 0;
};

Options ParseOptions(const QStringList& arguments) {
    Options options;
    for (qsizetype i = 1; i + 1 < arguments.size(); i += 2) {
        if (arguments.at(i) == QLatin1String("--udp"))
            options.port = arguments.at(i + 1).toInt();
        else if (arguments.at(i) == QLatin1String("--delay"))
            options.delay = arguments.at(i + 1);
        else if (arguments.at(i) == QLatin1String("--escape-after"))
            options.escapeAfter = arguments.at(i + 1).toInt();
    }
    return options;
}

kalvor::CKalvorDlg* Window() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dlg = qobject_cast<kalvor::CKalvorDlg*>(widget))
            return dlg;
    return nullptr;
}

template <typename T> T* Control(kalvor::CKalvorDlg& dlg, int id) {
    return dlg.findChild<T*>(QStringLiteral("ctl%1").arg(id));
}

// The operator presses Escape; a key pressed while the window waits for the sign is taken once
// the wait is over, as the window holds input back then.
void PressEscape(kalvor::CKalvorDlg* dlg) {
    if (kalvor::WaitRunning()) {
        QTimer::singleShot(10, dlg, [dlg] { PressEscape(dlg); });
        return;
    }
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(dlg, &press);
}

void Operate(const Options& options) {
    kalvor::CKalvorDlg* dlg = Window();
    if (dlg == nullptr) {
        std::fprintf(stderr, "no operator window\n");
        QApplication::exit(2);
        return;
    }
    auto* mode = Control<QComboBox>(*dlg, kalvor::ctl::Mode);
    mode->setCurrentIndex(1); // UDP
    emit mode->activated(1);
    Control<QWidget>(*dlg, kalvor::ctl::IpAddress)
        ->setProperty("address", QStringLiteral("127.0.0.1"));
    if (dlg->Values().ipText != "127.0.0.1") {
        std::fprintf(stderr, "the IP address control does not show 127.0.0.1\n");
        dlg->reject();
        return;
    }
    Control<QLineEdit>(*dlg, kalvor::ctl::TargetPort)->setText(QString::number(options.port));
    Control<QLineEdit>(*dlg, kalvor::ctl::Delay)->setText(options.delay);
    QObject::connect(&dlg->TestRun(), &kalvor::CTestRun::frameDelivered, dlg,
                     [dlg, options](const kalvor::FrameRecord& record) {
                         std::printf("frame %d\n", record.index);
                         std::fflush(stdout);
                         if (record.index == options.escapeAfter)
                             QTimer::singleShot(0, dlg, [dlg] { PressEscape(dlg); });
                     });
    Control<QPushButton>(*dlg, kalvor::ctl::StartStop)->click();
}

} // namespace

int main(int argc, char** argv) {
    kalvor::CKalvorApp app(argc, argv);
    const Options options = ParseOptions(QCoreApplication::arguments());
    QTimer::singleShot(0, &app, [options] { Operate(options); });
    app.InitInstance();
    return 0;
}
