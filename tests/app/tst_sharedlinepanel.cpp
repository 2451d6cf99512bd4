// SPDX-License-Identifier: GPL-3.0-or-later

// The Serial ports dialog's shared-line part: RS-485 and echo kept with the COM mapping, bad
// RS-485 words refused with the reason, and "Find signs on this line" against a bus of signs
// on a pseudo-terminal.

#include "ComPortEnv.h"
#include "ComPortRegistry.h"
#include "DisplaySim.h"
#include "SerialPortsDlg.h"
#include "SharedLinePanel.h"
#include "SignLinks.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QtTest>

using namespace kalvor;
using namespace kalvor::sim;

// Each slot builds its own registry, sign links and dialog, but both use files inside m_dir, the
// one temporary folder that lives as long as the test object.
class TstSharedLinePanel : public QObject {
    Q_OBJECT
private slots:
    void settingsKeptAndRefused();
    void findSigns();

private:
    // Points the device, by-id and by-path roots inside the temporary folder and returns an empty
    // system port list, so the registry sees no serial port of the host.
    SerialRoots Roots() const {
        SerialRoots roots;
        roots.dev = m_dir.filePath(QStringLiteral("dev"));
        roots.byId = m_dir.filePath(QStringLiteral("by-id"));
        roots.byPath = m_dir.filePath(QStringLiteral("by-path"));
        roots.systemPorts = [] {
            return QList<SystemPort>{};
        };
        return roots;
    }
    // The registry's saved mapping; settingsKeptAndRefused reads it back through a second registry
    // to show what was written.
    QString File() const { return m_dir.filePath(QStringLiteral("serial-ports.json")); }

    QTemporaryDir m_dir;
};

// A bad RS-485 word is refused when the box turns RS-485 on, the note gives the reason and COM5
// stays off; a good list then makes RS-485 and echo stick to COM5 alone and survive a reload.
void TstSharedLinePanel::settingsKeptAndRefused() {
    CComPortRegistry registry(Roots(), File());
    CSignLinks links;
    CSerialPortsDlg dialog(registry, [] { return 0; });
    CSharedLinePanel* panel = dialog.AddSharedLine(links, [] { return FormValues{}; });
    dialog.SelectCom(5);
    auto* rs485 = panel->findChild<QCheckBox*>(QStringLiteral("serialPortsRs485"));
    auto* list = panel->findChild<QLineEdit*>(QStringLiteral("serialPortsRs485List"));
    auto* echo = panel->findChild<QCheckBox*>(QStringLiteral("serialPortsEcho"));
    auto* note = panel->findChild<QLabel*>(QStringLiteral("serialPortsLineNote"));
    QVERIFY(rs485 && list && echo && note);

    // The text is set before the box is checked, so the refusal comes from checking the box: a
    // delay whose value is not a number.
    list->setText(QStringLiteral("RTS_DELAY_BEFORE_SEND=x"));
    rs485->setChecked(true);
    QVERIFY2(note->text().contains(QStringLiteral("not kept")), qPrintable(note->text()));
    QVERIFY(!registry.Map().Line(5).rs485.enabled);

    // setText alone does not emit editingFinished, so the signal is sent by hand to make the panel
    // take the new list.
    list->setText(QStringLiteral("RTS_AFTER_SEND=1,RTS_DELAY_AFTER_SEND=2"));
    emit list->editingFinished();
    echo->setChecked(true);
    QVERIFY(registry.Map().Line(5).rs485.enabled);
    // RTS_DELAY_AFTER_SEND=2 in the list becomes delayAfterSendMs 2 on the selected line.
    QCOMPARE(registry.Map().Line(5).rs485.delayAfterSendMs, 2u);
    QVERIFY(registry.Map().Line(5).echo);
    // Only the selected COM5 was changed; its neighbour COM4 holds no shared-line setting.
    QVERIFY(!registry.Map().Line(4).Shared());

    // A second registry over the same roots and file must load with nothing to report and give
    // COM5 a line equal to the first registry's.
    CComPortRegistry again(Roots(), File());
    QVERIFY(again.Load().isEmpty());
    QCOMPARE(again.Map().Line(5), registry.Map().Line(5));
}

// The bus holds signs 48 (ACK) and 50 (NAK) behind COM2, and the scan over 48 to 51 must list
// exactly those two, then hand the form's port back to COM1.
void TstSharedLinePanel::findSigns() {
    SimOptions options;
    QString why;
    // "48,50:nak": an address without ":nak" answers ACK, as the first result shows.
    options.bus.signs = *ParseBusList(QStringLiteral("48,50:nak"), why);
    options.bus.echo = true;
    CDisplaySim sim(options);
    const QString link = m_dir.filePath(QStringLiteral("bus"));
    QVERIFY(sim.OpenPty(link));
    // COM2 resolves to the simulator's pseudo-terminal link.
    const ComPortEnv com2(2, link);
    // The form's COM1, opened again after the scan, leads nowhere real.
    const ComPortEnv com1(1, m_dir.filePath(QStringLiteral("no-such-device")));

    CComPortRegistry registry(Roots(), m_dir.filePath(QStringLiteral("scan.json")));
    ComLine line;
    // The line's echo matches the simulator's bus echo set above.
    line.echo = true;
    registry.SetLine(2, line);
    CSignLinks links;
    CSerialPortsDlg dialog(registry, [] { return 0; });
    CSharedLinePanel* panel = dialog.AddSharedLine(links, [] { return FormValues{}; });
    dialog.SelectCom(2);
    // FindSigns returns at once; the scan goes on while the event loop turns, so Scanning is
    // polled for up to 20 s.
    QVERIFY(panel->FindSigns(48, 51));
    QTRY_VERIFY_WITH_TIMEOUT(!panel->Scanning(), 20000);
    QStringList items;
    for (int i = 0; i < panel->Results()->count(); ++i)
        items << panel->Results()->item(i)->text();
    QCOMPARE(items.size(), 2);
    QVERIFY2(items.at(0).startsWith(QStringLiteral("address 48 answered ACK in ")),
             qPrintable(items.join('\n')));
    QVERIFY(items.at(1).startsWith(QStringLiteral("address 50 answered NAK in ")));
    auto* progress = panel->findChild<QProgressBar*>(QStringLiteral("serialPortsScanProgress"));
    // A finished scan leaves the progress bar full.
    QCOMPARE(progress->value(), progress->maximum());
    // The form's port (COM1) is the window's again: COM2 was let go.
    QCOMPARE(links.Port().OpenComNumber(), 0);
    QVERIFY(links.Port().DevicePath().endsWith(QStringLiteral("no-such-device")));
}

QTEST_MAIN(TstSharedLinePanel)
#include "tst_sharedlinepanel.moc"
