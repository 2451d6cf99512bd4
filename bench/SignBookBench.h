// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QJsonObject>
#include <QString>

// The sign book of a production line: a book of 30,000 and of 100,000 signs (groups and labels
// on each) written, then opened as the Signs dialog and kalvor-cli open it, beside the raw read
// of the same bytes as the baseline; and the CSV import of the same signs.
namespace kalvor::bench {

QJsonObject RunSignBook();
// The Markdown table of those figures.
QString RenderSignBookTable(const QJsonObject& signBook);

} // namespace kalvor::bench
