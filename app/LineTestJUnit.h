// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "LineReportHtml.h"
#include "LineRun.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <vector>

namespace kalvor {

// The JUnit file of a line test: a test suite per sign (its link and labels among its
// properties) with the case of its verdict, or, for a certification (`test` "certify"), a case
// per check, one for a sign not run or without a link, and a failure for a certification
// stopped half way. `rows` and `results` go by sign. False when it cannot be written.
bool LineTestJUnit(const QString& title, const QString& test, const QDateTime& startedAt,
                   const std::vector<LineReportRow>& rows, const std::vector<SignResult>& results,
                   QByteArray& bytes);

} // namespace kalvor
