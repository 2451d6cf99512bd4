// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <Qt>

#include <chrono>
#include <memory>

class QComboBox;
class QMenu;
class QShortcut;

namespace kalvor {

class CComPortRegistry;
class CKalvorDlg;

// The COM Port list's item data role that holds the device shown beside "COM<n>" in its open
// list (the item text itself stays "COM<n>").
inline constexpr int kComItemDeviceRole = Qt::UserRole + 17;
// How soon a log line or a reopen held back by a wait in progress (a send waiting for its
// answer) is tried again.
inline constexpr std::chrono::milliseconds kIdleRetry{50};

// The operator window's side of the COM mapping: loads it when the window is made (before the
// port is first opened), shows each COM number's device in the COM Port list's open list and
// the reason of a failed open in its tooltip, opens the Serial ports dialog (window context
// menu, Ctrl+Shift+P, the COM Port list's own context menu) and reopens the port, as a change
// of serial settings does, when the selected COM number gets another device.
class CSerialPortsUi : public QObject {
    Q_OBJECT
public:
    CSerialPortsUi(CKalvorDlg& dlg, QComboBox* comPort);
    ~CSerialPortsUi() override;

    // Once the window's first log line is written: reports a mapping file that could not be
    // read, and numbers the adapters seen for the first time.
    void Start();
    // The Serial ports entry of a context menu.
    void AddToMenu(QMenu& menu);
    // The dialog, modal, with a COM number's row chosen (0: the selected COM Port).
    void ShowDialog(int comNumber = 0);
    // The COM Port list's tooltip: the device of the selected COM and, when the port is not
    // open, why, wrapped to a readable width.
    void UpdateComPortToolTip();

    CComPortRegistry& Registry() { return *m_registry; }

private:
    void OnMappingChanged(int comNumber);
    void WhenIdle();
    void AnnotateComList();
    void ShowComListMenu(const QPoint& at);
    int OpenComNumber() const;

    CKalvorDlg& m_dlg;
    QComboBox* m_comPort;
    std::unique_ptr<CComPortRegistry> m_registry;
    QString m_loadMessage;
    QStringList m_pendingLines;
    bool m_reopenPending = false;
    bool m_idleRetry = false;
};

} // namespace kalvor
