// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "FormValues.h"

#include <QWidget>

#include <functional>
#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;

namespace kalvor {

class CBusScan;
class CComPortRegistry;
class CSignLinks;
struct ScanStep;

// The Serial ports dialog's part for a shared line, for the COM number chosen in it: RS-485
// mode with tio's words, the adapter's echo (both saved with the COM mapping at once), why the
// port refused RS-485 mode, and "Find signs on this line": the form's frame to every address
// on that COM, with a progress bar and the list of the signs that answered.
class CSharedLinePanel : public QWidget {
    Q_OBJECT
public:
    CSharedLinePanel(CComPortRegistry& registry, CSignLinks& links,
                     std::function<FormValues()> form, QWidget* parent = nullptr);
    ~CSharedLinePanel() override;

    void SetCom(int comNumber);
    // Starts the scan of the chosen COM (48 to 127, or the range given); false when one runs.
    bool FindSigns(int from = 48, int to = 127);
    bool Scanning() const;
    QListWidget* Results() const { return m_results; }

private:
    void ShowLine();
    void SaveLine();
    void OnStep(const ScanStep& step);
    void OnScanEnded(bool complete);

    CComPortRegistry& m_registry;
    CSignLinks& m_links;
    std::function<FormValues()> m_form;
    int m_com = 0;
    QCheckBox* m_rs485 = nullptr;
    QLineEdit* m_rs485List = nullptr;
    QCheckBox* m_echo = nullptr;
    QLabel* m_note = nullptr;
    QPushButton* m_find = nullptr;
    QProgressBar* m_progress = nullptr;
    QListWidget* m_results = nullptr;
    std::unique_ptr<CBusScan> m_scan;
    SerialSettings m_formSerial; // the form's port, opened again after a scan
};

} // namespace kalvor
