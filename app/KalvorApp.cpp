// SPDX-License-Identifier: GPL-3.0-or-later

#include "KalvorApp.h"

#include "KalvorDlg.h"
#include "SignsDlg.h"
#include "StartValues.h"
#include "Version.h"
#include "WindowTools.h"

namespace kalvor {

CKalvorApp::CKalvorApp(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("Kalvor"));
    setApplicationVersion(QString::fromLatin1(kalvor::kVersion));
    // Lets the desktop tie the window to its menu entry and icon.
    setDesktopFileName(QString::fromLatin1(kalvor::kAppId));
}

bool CKalvorApp::InitInstance() {
    CKalvorDlg dlg;
    dlg.CloseOnTerminationSignal();
    if (m_startValues)
        ApplyFormValues(dlg, *m_startValues);
    if (!m_startSign.isEmpty())
        ShowSignInCaption(dlg, m_startSign);
    dlg.exec();
    // Entries that never reached the log's file: the operator may keep them elsewhere.
    if (!dlg.ClosedBySignal())
        dlg.Tools().OfferToSaveUnwrittenLog();
    return false;
}

} // namespace kalvor
