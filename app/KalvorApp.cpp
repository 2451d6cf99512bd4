#include "KalvorApp.h"

#include "KalvorDlg.h"
#include "Version.h"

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
    dlg.exec();
    return false;
}

} // namespace kalvor
