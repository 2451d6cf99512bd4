// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "CloseRequest.h"
#include "OperatorForm.h"
#include "QueuedClicks.h"
#include "RepaintPacer.h"
#include "SignLinks.h"
#include "TestRun.h"

#include <QDialog>
#include <QIcon>
#include <QString>

#include <map>
#include <memory>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace kalvor {

class CActivityLog;
class CDelayMarker;
class CIpAddressCtrl;
class CMessageMarker;
class CSerialPortsUi;
class CSpinButtonCtrl;
struct FailedCheck;
class CWindowTools;

// System command that opens the About box; the low four bits are ignored.
inline constexpr unsigned IDM_ABOUTBOX = 0x0010;

// app/: the application object and the operator window, the only code that uses Qt Widgets.
// It puts the others together: the window is the form (protocol/), owns the links (channels/)
// and the test run (testrun/).
//
// The operator window: the form of the frame to send, the link settings, the buttons, the
// acknowledgement picture, the counters and the activity log.
class CKalvorDlg : public QDialog, public IOperatorForm {
    Q_OBJECT
public:
    explicit CKalvorDlg(QWidget* parent = nullptr);
    ~CKalvorDlg() override;

    // Data exchange of the address value (edit 1000, 48 to 127) and the message text (edit 1003,
    // at most 120 characters). Saving validates: the first failing check shows its message,
    // puts the focus back on its field and makes the exchange return false; the value of that
    // field is then left as it was. Loading writes a value only into an edit that does not
    // already show it, so the caret and the selection of a field being typed stay put.
    void DoDataExchange(bool bSaveAndValidate);

    // IOperatorForm
    bool UpdateData(bool bSaveAndValidate) override;
    FormValues Values() const override;
    void SetAckIcon(AckIcon icon) override;
    void ShowTransferCounters(const TransferCounters& counters) override;
    void SetRunLayout(bool running) override;
    void AppendLogLine(const std::string& text) override;
    void AppendErrorLine(const std::string& text) override;
    void MessageBox(const std::string& text, BoxIcon icon = BoxIcon::Exclamation,
                    const std::string& detail = {}) override;

    // Opens the serial port with the form's settings (closing it first when it is open).
    int OpenPortFromForm();

    // Handlers.
    void OnSysCommand(unsigned nID, long lParam = 0);
    void OnSendButton();
    void ToggleTestRun();
    void OnAttributeChange();
    void OnModeChange();
    void OnSerialSettingChange();
    // Quit: validates, and ends the window only when the form is valid.
    void OnOK();
    // SIGTERM, SIGINT and SIGHUP close the window as its close box does.
    void CloseOnTerminationSignal() { m_closeRequest.CloseOnTerminationSignal(); }
    bool ClosedBySignal() const { return m_closeRequest.BySignal(); }

    // The serial settings the controls show now.
    SerialSettings CurrentSerialSettings() const;
    // The message text as the operator typed it.
    QString MessageValue() const { return m_strMessage; }
    CTestRun& TestRun() { return m_testRun; }
    CSignLinks& Links() { return m_links; }
    CActivityLog* Log() const { return m_log; }
    // The COM mapping and the Serial ports dialog.
    CSerialPortsUi& SerialPorts() { return *m_serialPorts; }
    CMessageMarker* MessageMarker() const { return m_messageMarker; }
    CDelayMarker* DelayMarker() const { return m_delayMarker; }
    CWindowTools& Tools() const { return *m_tools; }
    // Paces the repaints of the log pane and the counters.
    CRepaintPacer& RepaintPacer() { return m_repaintPacer; }

protected:
    bool OnInitDialog();
    void contextMenuEvent(QContextMenuEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildControls();
    void UpdateComPortToolTip();
    void FailValidation(QLineEdit* field, const FailedCheck& failed);

    // Bound controls.
    QCheckBox* m_useXor = nullptr;            // 1032
    QCheckBox* m_useParity = nullptr;         // 1033
    QCheckBox* m_xorTest = nullptr;           // 1026
    QLabel* m_sendLabel = nullptr;            // 1010
    QLabel* m_ackLabel = nullptr;             // 1011
    QLabel* m_modeLabel = nullptr;            // 1024
    QLabel* m_speedLabel = nullptr;           // 1020
    QLabel* m_comPortLabel = nullptr;         // 1017
    QLabel* m_ipAddressLabel = nullptr;       // 1022
    CIpAddressCtrl* m_ipAddress = nullptr;    // 1021
    QComboBox* m_mode = nullptr;              // 1023
    QLineEdit* m_delay = nullptr;             // 1016
    QLabel* m_sendCountLabel = nullptr;       // 1012
    QLabel* m_sendCount = nullptr;            // 1015
    QLabel* m_goodCount = nullptr;            // 1018
    QLabel* m_badCount = nullptr;             // 1019
    QLabel* m_goodCountLabel = nullptr;       // 1013
    QLabel* m_badCountLabel = nullptr;        // 1014
    QPushButton* m_startStop = nullptr;       // 5
    QComboBox* m_speed = nullptr;             // 1009
    QCheckBox* m_waitAck = nullptr;           // 1008
    QLabel* m_ackPicture = nullptr;           // 1006
    QComboBox* m_attribute = nullptr;         // 1004
    QPushButton* m_quit = nullptr;            // 1
    QPushButton* m_send = nullptr;            // 4
    CSpinButtonCtrl* m_addressSpin = nullptr; // 1001
    QComboBox* m_comPort = nullptr;           // 1005

    // Bound values and the form's own state.
    int m_nAddress = 0;
    QString m_strMessage;
    QIcon m_hIcon;
    int m_nLinkMode = 0;
    std::string m_strAttribute = "0";

    CActivityLog* m_log = nullptr;       // 1034
    QLineEdit* m_targetPort = nullptr;   // 1025
    QLabel* m_targetPortLabel = nullptr; // 1027
    QLineEdit* m_addressEdit = nullptr;  // 1000
    QLineEdit* m_messageEdit = nullptr;  // 1003
    CMessageMarker* m_messageMarker = nullptr;
    CDelayMarker* m_delayMarker = nullptr;

    bool m_bValidationFailed = false;

    // The log pane and the counters change at every step of a run; they paint once per frame.
    CRepaintPacer m_repaintPacer;

    CSignLinks m_links;
    CTestRun m_testRun;
    std::unique_ptr<CSerialPortsUi> m_serialPorts;
    // A Start waits for the sign in its first step; a Stop does not.
    CQueuedClicks m_startStopClicks{this, [this] { ToggleTestRun(); },
                                    [this] {
                                        return !m_testRun.IsRunning();
                                    }};
    CCloseRequest m_closeRequest{*this};
    std::unique_ptr<CWindowTools> m_tools; // log file and menu, run results
};

} // namespace kalvor
