// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QDialog>
#include <QTimer>

#include <chrono>
#include <functional>

class QComboBox;
class QLabel;
class QPushButton;
class QTableWidget;

namespace kalvor {

class CComPortRegistry;
class CSharedLinePanel;
class CSignLinks;
struct FormValues;

// How often the dialog looks again at who holds which device while it is shown.
inline constexpr std::chrono::milliseconds kSerialPortsRefresh{1000};

// "Serial ports": COM1 to COM20, the device each one stands for and its state (present,
// missing, open, in use by another program, no permission), and the choice of any discovered
// device or typed path for any COM number. Every change is saved at once.
class CSerialPortsDlg : public QDialog {
    Q_OBJECT
public:
    // openComNumber tells which COM number this window holds open now (0: none).
    CSerialPortsDlg(CComPortRegistry& registry, std::function<int()> openComNumber,
                    QWidget* parent = nullptr);

    // Selects the row of a COM number (1 to 20).
    void SelectCom(int comNumber);
    int SelectedCom() const;
    // Assigns the device text (a discovered device or a typed path; empty for the default) to
    // the selected COM number, as the Assign button does. False with the reason shown when
    // it is refused.
    bool AssignSelected(const QString& path);
    void Refresh();
    // Adds the shared-line part (RS-485, echo, "Find signs on this line") for the window's
    // links and form.
    CSharedLinePanel* AddSharedLine(CSignLinks& links, std::function<FormValues()> form);

private:
    void FillDevices();
    void OnRowChanged();
    QString ChosenPath() const;

    CComPortRegistry& m_registry;
    std::function<int()> m_openComNumber;
    QTableWidget* m_table = nullptr;
    QComboBox* m_device = nullptr;
    QPushButton* m_assign = nullptr;
    QPushButton* m_default = nullptr;
    QLabel* m_deviceLabel = nullptr;
    QLabel* m_note = nullptr;
    QTimer m_refresh;
    CSharedLinePanel* m_sharedLine = nullptr;
};

} // namespace kalvor
