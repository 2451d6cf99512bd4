// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "FormValues.h"

#include <QApplication>

#include <optional>

namespace kalvor {

// The application object: runs the operator window modally; the process ends when it closes.
class CKalvorApp : public QApplication {
    Q_OBJECT
public:
    CKalvorApp(int& argc, char** argv);
    // Values from the command line for the form, put in once the window has its defaults.
    void SetStartValues(const kalvor::FormValues& values) { m_startValues = values; }
    // kalvor --sign NAME: the name goes after the window's caption.
    void SetStartSign(const QString& name) { m_startSign = name; }
    // Runs the operator window modally and returns false: there is nothing to do after it.
    bool InitInstance();

private:
    std::optional<kalvor::FormValues> m_startValues;
    QString m_startSign;
};

} // namespace kalvor
