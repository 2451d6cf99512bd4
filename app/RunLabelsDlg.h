// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "Preferences.h"

#include <QDialog>

class QLabel;
class QPlainTextEdit;

namespace kalvor {

// The labels the operator gives every run of the window (serial number, firmware, operator):
// KEY=VALUE, one a line. OK keeps them only when every line is one; a line that is not says so
// under the text, and the text keeps the focus.
class CRunLabelsDlg : public QDialog {
    Q_OBJECT
public:
    CRunLabelsDlg(const RunLabels& labels, QWidget* parent);

    // The labels of the text, once accepted.
    const RunLabels& Labels() const { return m_labels; }
    QPlainTextEdit* Editor() const { return m_edit; }
    QLabel* Problem() const { return m_problem; }

    // The labels of a text, one KEY=VALUE a line (blank lines left out); false, with what is
    // wrong, when a line is not one.
    static bool ParseLines(const QString& text, RunLabels& labels, QString& problem);

    void accept() override;

private:
    QPlainTextEdit* m_edit = nullptr;
    QLabel* m_problem = nullptr;
    RunLabels m_labels;
};

} // namespace kalvor
