// SPDX-License-Identifier: GPL-3.0-or-later

#include "RunLabelsDlg.h"

#include "FocusRing.h"
#include "RunIdentity.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace kalvor {

CRunLabelsDlg::CRunLabelsDlg(const RunLabels& labels, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Run labels"));
    auto* layout = new QVBoxLayout(this);
    auto* note = new QLabel(QStringLiteral("Labels written into every run's record and exports, "
                                           "one KEY=VALUE a line\n(serial=SN-0042, "
                                           "firmware=2.1.7, operator=Ana):"),
                            this);
    layout->addWidget(note);
    m_edit = new QPlainTextEdit(this);
    m_edit->setObjectName(QStringLiteral("runLabelsText"));
    m_edit->setAccessibleName(QStringLiteral("Run labels"));
    // Tab moves the focus to the buttons instead of typing a tab into a label, so the dialog can
    // be left by keyboard.
    m_edit->setTabChangesFocus(true);
    // Without wrapping, each shown line is one KEY=VALUE line, matching the line numbers
    // ParseLines reports.
    m_edit->setLineWrapMode(QPlainTextEdit::NoWrap);
    note->setBuddy(m_edit);
    QStringList lines;
    // Each pair is written back as key=value, one a line, so accepting the text unchanged gives
    // ParseLines the same pairs again.
    for (const auto& [key, value] : labels)
        lines << QString::fromStdString(key + "=" + value);
    m_edit->setPlainText(lines.join(u'\n'));
    layout->addWidget(m_edit);
    m_problem = new QLabel(this);
    m_problem->setObjectName(QStringLiteral("runLabelsProblem"));
    // Stays hidden until accept meets a line that is not KEY=VALUE.
    m_problem->hide();
    layout->addWidget(m_problem);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    new CFocusRing(this);
    resize(480, 260);
    m_edit->setFocus();
}

bool CRunLabelsDlg::ParseLines(const QString& text, RunLabels& labels, QString& problem) {
    // Cleared first, so a refused text leaves only the labels of the lines before the bad one.
    labels.clear();
    const QStringList lines = text.split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = lines.at(i).trimmed();
        if (line.isEmpty())
            continue;
        std::pair<std::string, std::string> label;
        if (!ParseLabel(line.toStdString(), label)) {
            problem = QStringLiteral("Line %1 is not KEY=VALUE: \"%2\".").arg(i + 1).arg(line);
            return false;
        }
        // Spaces around the key and the value are dropped after the split, so " serial = SN-1 "
        // gives serial and SN-1; a key of only spaces becomes empty and is refused below.
        label.first = QString::fromStdString(label.first).trimmed().toStdString();
        label.second = QString::fromStdString(label.second).trimmed().toStdString();
        if (label.first.empty()) {
            problem = QStringLiteral("Line %1 is not KEY=VALUE: \"%2\".").arg(i + 1).arg(line);
            return false;
        }
        labels.push_back(std::move(label));
    }
    return true;
}

void CRunLabelsDlg::accept() {
    QString problem;
    // The text is parsed straight into m_labels; the dialog closes only when every line parsed,
    // otherwise it stays open with the problem shown.
    if (!ParseLines(m_edit->toPlainText(), m_labels, problem)) {
        m_problem->setText(problem);
        m_problem->show();
        m_edit->setFocus();
        return;
    }
    QDialog::accept();
}

} // namespace kalvor
