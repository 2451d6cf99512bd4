// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "LineRun.h"

#include <QColor>
#include <QString>
#include <QStringList>

#include <vector>

class QDialog;
class QWidget;

// The checks of one sign's certification in a line test, in a small read-only window: a few
// lines on the sign (its name, link, verdict, summary) above a table of its checks (verdict,
// check, evidence), walked with the arrow keys and closed with Esc.
namespace kalvor {

// The colour of a check's verdict ("pass", "fail", "info", "skipped").
QColor CheckVerdictColor(const std::string& verdict);

// Opens the window (deleted on close) as a child of parent; `head` are the lines above the
// table. Its object name is "lineSignChecks", its table's "lineChecks".
QDialog* OpenLineChecks(QWidget* parent, const QString& sign, const QStringList& head,
                        const std::vector<SignCheck>& checks);

} // namespace kalvor
