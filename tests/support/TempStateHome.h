// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QFile>
#include <QTemporaryDir>

// Points XDG_STATE_HOME at a temporary folder for as long as it lives: the operator windows a
// test makes keep their log files there, never among the user's, and the folder goes with it.
//
//   class TstSomething : public QObject {
//       TempStateHome m_state; // before any window is made
//       ...
class TempStateHome {
public:
    TempStateHome() { qputenv("XDG_STATE_HOME", QFile::encodeName(m_dir.path())); }
    QString Path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
};
