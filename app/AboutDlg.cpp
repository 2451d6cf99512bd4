// SPDX-License-Identifier: GPL-3.0-or-later

#include "AboutDlg.h"

#include "DialogBuilder.h"
#include "DialogTemplate.h"
#include "FocusRing.h"
#include "Icons.h"
#include "Resources.h"

#include <QLabel>
#include <QPushButton>

namespace kalvor {

// Builds the widgets from the about-dialog template and picks two controls by id: 1028 is the
// version text and 1 is the OK button. map::at throws std::out_of_range if the template lacks
// either one.
CAboutDlg::CAboutDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
    const std::map<int, QWidget*> controls = BuildDialog(this, res::kAboutDialog);
    m_version = qobject_cast<QLabel*>(controls.at(1028));
    if (auto* ok = qobject_cast<QPushButton*>(controls.at(1)))
        connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    setWindowIcon(LoadIcon(128));
    new CFocusRing(this);
    // Runs last because it writes into m_version, which must already be picked from the template.
    OnInitDialog();
}

bool CAboutDlg::OnInitDialog() {
    m_version->setText(res::String(res::IDS_VERSION)); // empty when the string is missing
    return true;
}

} // namespace kalvor
