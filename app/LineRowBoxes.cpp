// SPDX-License-Identifier: GPL-3.0-or-later

#include "LineRowBoxes.h"

#include "FocusRing.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QVBoxLayout>

namespace kalvor {

// Chooses a cell background by exact, case-sensitive comparison of the verdict. "pass", "fail" and
// "info" each get their own colour, and every other string, "skipped" among them, falls through to
// the last one. The pass and fail colours are the same as those VerdictColor gives a row's Passed
// and Failed verdicts in the line test, so the two windows agree.
QColor CheckVerdictColor(const std::string& verdict) {
    if (verdict == "pass")
        return QColor(0xc8, 0xf0, 0xc8);
    if (verdict == "fail")
        return QColor(0xf8, 0xc8, 0xc8);
    if (verdict == "info")
        return QColor(0xd8, 0xe4, 0xf8);
    return QColor(0xe8, 0xe8, 0xe8);
}

// The window is modeless: show() returns at once and the pointer is handed back. With
// WA_DeleteOnClose the dialog deletes itself once closed, so a pointer the caller keeps must not
// be used after that. The lines become one read-only text, joined with newlines, so the operator
// can select and copy them.
QDialog* OpenLineResult(QWidget* parent, const QString& sign, const QStringList& lines) {
    auto* box = new QDialog(parent);
    box->setObjectName(QStringLiteral("lineSignResult"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(QStringLiteral("Line test - %1").arg(sign));
    auto* text = new QPlainTextEdit(lines.join(u'\n'), box);
    text->setObjectName(QStringLiteral("lineSignText"));
    text->setAccessibleName(QStringLiteral("Result of the sign"));
    text->setReadOnly(true);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, box);
    // Close emits rejected. Esc also rejects a QDialog, so the button and the key end the box the
    // same way.
    QObject::connect(buttons, &QDialogButtonBox::rejected, box, &QDialog::reject);
    auto* layout = new QVBoxLayout(box);
    layout->addWidget(text);
    layout->addWidget(buttons);
    new CFocusRing(box);
    box->resize(420, 240);
    text->setFocus();
    box->show();
    return box;
}

// Each check becomes one table row, in the order given. The three cells are filled before the
// evidence label is wired up, and the first row is made current only after that wiring, so the
// label already shows the first check when the box opens.
QDialog* OpenLineChecks(QWidget* parent, const QString& sign, const QStringList& head,
                        const std::vector<SignCheck>& checks) {
    auto* box = new QDialog(parent);
    box->setObjectName(QStringLiteral("lineSignChecks"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(QStringLiteral("Line test - %1").arg(sign));
    auto* label = new QLabel(head.join(u'\n'), box);
    label->setObjectName(QStringLiteral("lineChecksHead"));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setWordWrap(true);

    // The row count is fixed from checks.size() before filling, so the loop below only sets items
    // in rows that exist.
    auto* table = new QTableWidget(int(checks.size()), 3, box);
    table->setObjectName(QStringLiteral("lineChecks"));
    table->setAccessibleName(QStringLiteral("Checks of the sign"));
    table->setHorizontalHeaderLabels(
        {QStringLiteral("Verdict"), QStringLiteral("Check"), QStringLiteral("Evidence")});
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setTabKeyNavigation(false); // Tab leaves the table for the Close button
    table->setWordWrap(false);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setStretchLastSection(true);
    // The evidence tooltip carries the full text, because word wrap is off and the stretched last
    // column may cut a long evidence short.
    for (int r = 0; r < int(checks.size()); ++r) {
        const SignCheck& check = checks[std::size_t(r)];
        auto* verdict = new QTableWidgetItem(QString::fromStdString(check.verdict));
        verdict->setBackground(CheckVerdictColor(check.verdict));
        table->setItem(r, 0, verdict);
        table->setItem(r, 1, new QTableWidgetItem(QString::fromStdString(check.name)));
        auto* evidence = new QTableWidgetItem(QString::fromStdString(check.evidence));
        evidence->setToolTip(evidence->text());
        table->setItem(r, 2, evidence);
    }
    // Only the verdict and check columns are fitted to their text. The evidence column takes
    // whatever width is left through setStretchLastSection, so a long evidence does not widen the
    // window.
    table->resizeColumnToContents(0);
    table->resizeColumnToContents(1);
    // The current check's evidence in full, below the table.
    auto* evidence = new QLabel(box);
    evidence->setObjectName(QStringLiteral("lineCheckEvidence"));
    evidence->setWordWrap(true);
    evidence->setTextInteractionFlags(Qt::TextSelectableByMouse);
    evidence->setTextFormat(Qt::PlainText);
    // currentCellChanged passes the new row first, and the lambda uses only that. When no cell is
    // current, the row is -1, item() returns null and the label is cleared. A check named "x" with
    // evidence "y" shows as "x: y". Plain-text format keeps markup characters in evidence as
    // typed.
    QObject::connect(
        table, &QTableWidget::currentCellChanged, evidence, [table, evidence](int row) {
            const QTableWidgetItem* item = table->item(row, 2);
            const QTableWidgetItem* name = table->item(row, 1);
            evidence->setText(item && name ? name->text() + QStringLiteral(": ") + item->text()
                                           : QString());
        });
    // With no checks there is no cell to make current, so the table stays empty and the evidence
    // label stays blank.
    if (!checks.empty())
        table->setCurrentCell(0, 0);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, box);
    QObject::connect(buttons, &QDialogButtonBox::rejected, box, &QDialog::reject);
    auto* layout = new QVBoxLayout(box);
    layout->addWidget(label);
    // The stretch factor of 1 gives all extra height to the table when the box is resized.
    layout->addWidget(table, 1);
    layout->addWidget(evidence);
    layout->addWidget(buttons);
    new CFocusRing(box);
    box->resize(720, 460);
    // Focus on the table lets the arrow keys walk the checks straight away. Tab leaves for Close,
    // because tab navigation is off in the table.
    table->setFocus();
    box->show();
    return box;
}

} // namespace kalvor
