// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "LineRun.h"
#include "RunResults.h"
#include "SignBook.h"

#include <QDateTime>
#include <QDialog>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;
class QSpinBox;
class QTableWidget;

// The line test: signs of the book (picked one by one or by group) all tested at once with one
// test (send, a loop of N frames or T seconds, the XOR test, a certification), through the same
// line run as kalvor-cli: signs on different links at the same time, signs on one serial line in
// turn. A live row per sign (its link, progress, Good / Bad, answer time p50, verdict; for a
// certification its checks done, passed and failed); Stop stops them all after their exchange
// in progress. The window's own run goes on untouched meanwhile.
namespace kalvor {

// What the dialog needs of the program that opens it: the signs made targets of a line run
// (their links read and hosts looked up, over the base values), the links of one line, and the
// certification of a sign with the number of checks it runs (without it, the test "Certify" is
// offered disabled).
struct LineTestServices {
    std::function<std::optional<std::vector<LineTarget>>(const QList<Sign>&, const FormValues& base,
                                                         QString& why)>
        targets;
    LineLinksFactory links;
    LineBattery certify = {};
    int certifyChecks = 0; // 0: not known
};
// Set once by the program, before the window opens.
void SetLineTestServices(LineTestServices services);
bool HaveLineTestServices();

class CLineTestDlg : public QDialog {
    Q_OBJECT
public:
    CLineTestDlg(const QList<Sign>& signs, QWidget* parent = nullptr);
    ~CLineTestDlg() override;

    bool IsRunning() const;
    // Checks the signs of the group (and only them).
    void ChooseGroup(const QString& group);
    // Writes the combined report of the last line test, its kind by the path's suffix: ".html"
    // (the page of the line), ".xml" (JUnit, a test suite per sign; a case per check of a
    // certification) or ".csv" (a row per sign). Replaced atomically. False with `error` set
    // (one line) otherwise.
    bool ExportTo(const QString& path, QString& error);
    // The run of the sign of a row of the last line test in a Run results window (read only),
    // or, for a sign that sent nothing, its result in a read-only box; for a certification, the
    // sign's checks in a read-only window.
    void OpenRow(int row);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

public slots:
    void reject() override;

private:
    void Start();
    void Stop();
    void OnStarted(int sign);
    void OnFrame(int sign, const SignFrame& frame);
    void OnCheck(int sign, const SignCheck& check);
    void OnEnded(int sign, const SignResult& result);
    void OnFinished();
    void SetCell(int row, int column, const QString& text);
    void ShowIdle(bool idle);
    void Export();
    void OpenResultBox(int row);
    void OpenChecksBox(int row);
    bool Certifying() const; // the running (or last) test is a certification
    QString CertifyProgress(int done) const;
    void CloseRunWindows();

    QList<Sign> m_signs;
    std::vector<int> m_rowSign; // the sign of each row of the running (or last) test
    std::vector<bool> m_ended;  // the rows whose sign has ended
    // The run of each row's sign, as the Run results window shows it; empty until it starts.
    std::vector<std::unique_ptr<CSessionRuns>> m_signRuns;
    std::vector<std::vector<SignCheck>> m_checks; // a certification's checks so far, per row
    std::unique_ptr<CLineRun> m_run;
    bool m_closeWhenDone = false;
    QListWidget* m_list = nullptr;
    QComboBox* m_group = nullptr;
    QComboBox* m_test = nullptr;
    QSpinBox* m_frames = nullptr;
    QSpinBox* m_seconds = nullptr;
    QSpinBox* m_delay = nullptr;
    QPushButton* m_start = nullptr;
    QPushButton* m_stop = nullptr;
    QPushButton* m_export = nullptr;
    QDateTime m_startedAt; // of the running (or last) test
    QString m_testName;    // "send", "loop", "xor-test", "certify"
    QTableWidget* m_rows = nullptr;
    QLabel* m_status = nullptr;
};

} // namespace kalvor
