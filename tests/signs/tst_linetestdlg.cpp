// SPDX-License-Identifier: GPL-3.0-or-later

// The line test window: ten simulated signs over UDP, TCP and a bus on one pseudo-terminal,
// picked and started by keyboard, each row ending on its simulator's verdict; Stop stops them
// all; a group checks its signs.

#include "DisplaySim.h"
#include "FakeForm.h"
#include "LineTargets.h"
#include "LineTestDlg.h"
#include "SignLinks.h"
#include "SimBus.h"
#include "TestRun.h"

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace kalvor;
using namespace kalvor::sim;

namespace {

constexpr int kRunLimitMs = 60'000;

// A key as the operator presses it, through the focused window: shortcuts and mnemonics apply.
void Key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QWindow* target = QGuiApplication::focusWindow();
    QVERIFY(target);
    QTest::keyClick(target, Qt::Key(key), mods);
}

struct Row {
    const char* name;
    const char* kind; // "udp", "tcp" or "bus"
    Reply reply;
    int address;
    const char* verdict;
};

} // namespace

class TstLineTestDlg : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void tenSignsByKeyboard();
    void stopStopsEverySign();
    void windowRunGoesOn();
    void groupChecksItsSigns();

private:
    QList<Sign> MakeSigns(const QList<Row>& rows);

    QTemporaryDir m_dir;
    std::vector<std::unique_ptr<CDisplaySim>> m_sims;
};

void TstLineTestDlg::initTestCase() {
    QVERIFY(m_dir.isValid());
    SetLineTestServices({[](const QList<Sign>& signs, const FormValues& base, QString& why) {
                             cli::CliOptions options;
                             options.form = base;
                             return cli::MakeLineTargets(signs, options, nullptr, why);
                         },
                         [] {
                             return cli::MakeLineLinks();
                         }});
}

QList<Sign> TstLineTestDlg::MakeSigns(const QList<Row>& rows) {
    m_sims.clear();
    SimOptions bus;
    for (const Row& r : rows)
        if (QLatin1String(r.kind) == QLatin1String("bus"))
            bus.bus.signs[r.address] = BusSign{r.reply == Reply::Nak    ? BusReply::Nak
                                               : r.reply == Reply::None ? BusReply::None
                                                                        : BusReply::Ack,
                                               std::nullopt};
    const QString busPath = m_dir.filePath(QStringLiteral("bus"));
    QFile::remove(busPath);
    if (bus.bus.Active()) {
        m_sims.push_back(std::make_unique<CDisplaySim>(bus));
        if (!m_sims.back()->OpenPty(busPath))
            return {};
    }
    QList<Sign> signs;
    for (const Row& r : rows) {
        Sign sign;
        sign.name = QLatin1String(r.name);
        sign.address = r.address;
        if (QLatin1String(r.kind) == QLatin1String("bus")) {
            sign.link = QStringLiteral("serial:") + busPath;
        } else {
            SimOptions options;
            options.reply = r.reply;
            m_sims.push_back(std::make_unique<CDisplaySim>(options));
            CDisplaySim& sim = *m_sims.back();
            const bool udp = QLatin1String(r.kind) == QLatin1String("udp");
            if (!(udp ? sim.ListenUdp(0) : sim.ListenTcp(0)))
                return {};
            sign.link = QStringLiteral("%1:127.0.0.1:%2")
                            .arg(QLatin1String(r.kind))
                            .arg(udp ? sim.UdpPort() : sim.TcpPort());
        }
        sign.groups << QStringLiteral("line");
        signs << sign;
    }
    return signs;
}

// Checked with Space, started with Alt+S: every row ends on its simulator's verdict.
void TstLineTestDlg::tenSignsByKeyboard() {
    const QList<Row> rows = {
        {"udp-ack", "udp", Reply::Ack, 48, "Passed"},
        {"udp-nak", "udp", Reply::Nak, 48, "Failed"},
        {"udp-silent", "udp", Reply::None, 48, "Failed"},
        {"tcp-ack", "tcp", Reply::Ack, 48, "Passed"},
        {"tcp-nak", "tcp", Reply::Nak, 48, "Failed"},
        {"tcp-garbage", "tcp", Reply::Garbage, 48, "Failed"},
        {"bus-48", "bus", Reply::Ack, 48, "Passed"},
        {"bus-49", "bus", Reply::Nak, 49, "Failed"},
        {"bus-50", "bus", Reply::None, 50, "Failed"},
        {"bus-51", "bus", Reply::Ack, 51, "Passed"},
    };
    const QList<Sign> signs = MakeSigns(rows);
    QCOMPARE(signs.size(), rows.size());
    CLineTestDlg dialog(signs);
    dialog.show();
    dialog.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    auto* list = dialog.findChild<QListWidget*>(QStringLiteral("lineSigns"));
    auto* frames = dialog.findChild<QSpinBox*>(QStringLiteral("lineFrames"));
    auto* delay = dialog.findChild<QSpinBox*>(QStringLiteral("lineDelay"));
    auto* table = dialog.findChild<QTableWidget*>(QStringLiteral("lineRows"));
    QVERIFY(list && frames && delay && table);
    frames->setValue(3);
    delay->setValue(0);
    list->setFocus();
    list->setCurrentRow(0);
    for (int i = 0; i < list->count(); ++i) {
        Key(Qt::Key_Space);
        Key(Qt::Key_Down);
    }
    for (int i = 0; i < list->count(); ++i)
        QCOMPARE(list->item(i)->checkState(), Qt::Checked);
    auto* status = dialog.findChild<QLabel*>(QStringLiteral("lineStatus"));
    // The button clicks itself a moment after its mnemonic.
    Key(Qt::Key_S, Qt::AltModifier);
    QTRY_VERIFY(!status->text().isEmpty());
    QVERIFY2(status->text().startsWith(QLatin1String("Testing 10 signs on 7 lines")),
             qPrintable(status->text()));
    QTRY_VERIFY_WITH_TIMEOUT(!dialog.IsRunning(), kRunLimitMs);
    QCOMPARE(table->rowCount(), rows.size());
    for (int r = 0; r < rows.size(); ++r) {
        QCOMPARE(table->item(r, 0)->text(), QLatin1String(rows[r].name));
        QVERIFY2(table->item(r, 6)->text().startsWith(QLatin1String(rows[r].verdict)),
                 qPrintable(table->item(r, 0)->text() + ": " + table->item(r, 6)->text()));
        QCOMPARE(table->item(r, 2)->text(), QStringLiteral("3 / 3"));
        const bool passed = QLatin1String(rows[r].verdict) == QLatin1String("Passed");
        QCOMPARE(table->item(r, 3)->text(), passed ? QStringLiteral("3") : QStringLiteral("0"));
        QCOMPARE(table->item(r, 5)->text().isEmpty(), !passed); // answer time p50
    }
}

// Stop (Alt+O) ends every sign after its exchange in progress; none is left running.
void TstLineTestDlg::stopStopsEverySign() {
    const QList<Row> rows = {{"udp-a", "udp", Reply::Ack, 48, ""},
                             {"tcp-b", "tcp", Reply::Ack, 48, ""},
                             {"bus-48", "bus", Reply::Ack, 48, ""},
                             {"bus-49", "bus", Reply::Ack, 49, ""}};
    const QList<Sign> signs = MakeSigns(rows);
    QCOMPARE(signs.size(), rows.size());
    CLineTestDlg dialog(signs);
    dialog.show();
    dialog.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    dialog.findChild<QSpinBox*>(QStringLiteral("lineFrames"))->setValue(0); // no limit
    dialog.findChild<QSpinBox*>(QStringLiteral("lineDelay"))->setValue(50);
    dialog.ChooseGroup(QStringLiteral("line"));
    dialog.findChild<QPushButton*>(QStringLiteral("lineStart"))->click();
    auto* table = dialog.findChild<QTableWidget*>(QStringLiteral("lineRows"));
    const auto sent = [table](int row) {
        return table->item(row, 2)->text().toInt();
    };
    QTRY_VERIFY_WITH_TIMEOUT(sent(0) >= 2 && sent(1) >= 2 && sent(2) >= 2, kRunLimitMs);
    Key(Qt::Key_O, Qt::AltModifier);
    QTRY_VERIFY_WITH_TIMEOUT(!dialog.IsRunning(), kRunLimitMs);
    for (int r = 0; r < 3; ++r)
        QVERIFY2(table->item(r, 6)->text().startsWith(QLatin1String("Passed")),
                 qPrintable(table->item(r, 6)->text()));
    QCOMPARE(table->item(3, 6)->text(), QStringLiteral("Not run")); // its turn never came
    QVERIFY(dialog.findChild<QPushButton*>(QStringLiteral("lineStart"))->isEnabled());
}

// The window's own loop test, on the window's thread and links, goes on through a line test and
// after it: no tick lost to the line's waits, no frame failed.
void TstLineTestDlg::windowRunGoesOn() {
    const QList<Row> rows = {{"udp-a", "udp", Reply::Ack, 48, ""},
                             {"tcp-b", "tcp", Reply::Ack, 48, ""},
                             {"bus-48", "bus", Reply::Ack, 48, ""},
                             {"bus-49", "bus", Reply::Ack, 49, ""}};
    const QList<Sign> signs = MakeSigns(rows);
    QCOMPARE(signs.size(), rows.size());
    CDisplaySim own;
    QVERIFY(own.ListenUdp(0));
    FakeForm form;
    form.linkMode = LinkMode::Udp;
    form.targetPortText = std::to_string(own.UdpPort());
    form.delayText = "20";
    CSignLinks links;
    CTestRun run(form, links);
    run.ToggleTestRun();
    QVERIFY(run.IsRunning());

    CLineTestDlg dialog(signs);
    dialog.show();
    dialog.findChild<QSpinBox*>(QStringLiteral("lineFrames"))->setValue(20);
    dialog.findChild<QSpinBox*>(QStringLiteral("lineDelay"))->setValue(20);
    dialog.ChooseGroup(QStringLiteral("line"));
    const int before = run.Counters().Send;
    dialog.findChild<QPushButton*>(QStringLiteral("lineStart"))->click();
    QVERIFY(dialog.IsRunning());
    QTRY_VERIFY_WITH_TIMEOUT(!dialog.IsRunning(), kRunLimitMs);
    const int during = run.Counters().Send - before;
    QTRY_VERIFY_WITH_TIMEOUT(run.Counters().Send > before + during + 2, kRunLimitMs);
    QVERIFY(run.IsRunning());
    QVERIFY2(during >= 5, qPrintable(QString::number(during)));
    QCOMPARE(run.Counters().Bad, 0);
    run.ToggleTestRun();
    auto* table = dialog.findChild<QTableWidget*>(QStringLiteral("lineRows"));
    for (int r = 0; r < rows.size(); ++r)
        QVERIFY2(table->item(r, 6)->text().startsWith(QLatin1String("Passed")),
                 qPrintable(table->item(r, 6)->text()));
}

void TstLineTestDlg::groupChecksItsSigns() {
    QList<Sign> signs;
    for (const char* name : {"a", "b", "c"}) {
        Sign sign;
        sign.name = QLatin1String(name);
        sign.link = QStringLiteral("udp:127.0.0.1:9");
        signs << sign;
    }
    signs[0].groups << QStringLiteral("east");
    signs[2].groups << QStringLiteral("east") << QStringLiteral("west");
    CLineTestDlg dialog(signs);
    auto* group = dialog.findChild<QComboBox*>(QStringLiteral("lineGroup"));
    auto* list = dialog.findChild<QListWidget*>(QStringLiteral("lineSigns"));
    QCOMPARE(group->count(), 3); // the checked signs, east, west
    emit group->activated(group->findText(QStringLiteral("east")));
    QCOMPARE(list->item(0)->checkState(), Qt::Checked);
    QCOMPARE(list->item(1)->checkState(), Qt::Unchecked);
    QCOMPARE(list->item(2)->checkState(), Qt::Checked);
    emit group->activated(group->findText(QStringLiteral("west")));
    QCOMPARE(list->item(0)->checkState(), Qt::Unchecked);
    QCOMPARE(list->item(2)->checkState(), Qt::Checked);
}

QTEST_MAIN(TstLineTestDlg)
#include "tst_linetestdlg.moc"
