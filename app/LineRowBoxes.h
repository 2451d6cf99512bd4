// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "LineRun.h"

#include <QColor>
#include <QString>
#include <QStringList>

#include <vector>

class QDialog;
class QWidget;

// The small read-only windows a row of the line test opens: what is known of a sign that sent
// nothing, and the checks of a sign's certification (a few lines on the sign, its name, link,
// verdict and summary, above a table of its checks: verdict, check, evidence). Both are walked
// with the keyboard and closed with Esc.
namespace kalvor {

// Opens the lines (deleted on close) as a child of parent. Its object name is
// "lineSignResult", its text's "lineSignText".
QDialog* OpenLineResult(QWidget* parent, const QString& sign, const QStringList& lines);

// The colour of a check's verdict ("pass", "fail", "info", "skipped").
QColor CheckVerdictColor(const std::string& verdict);

// Opens the window (deleted on close) as a child of parent; `head` are the lines above the
// table. Its object name is "lineSignChecks", its table's "lineChecks".
QDialog* OpenLineChecks(QWidget* parent, const QString& sign, const QStringList& head,
                        const std::vector<SignCheck>& checks);

} // namespace kalvor
