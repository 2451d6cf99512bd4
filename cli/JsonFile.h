// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QByteArray>
#include <QString>

// --json-file FILE: the JSON Lines written beside the log, as the run goes. Opened without
// blocking, so a FIFO nobody reads is an error at once rather than a hang; a write that fails
// closes the file and says why once, and the run stops for it (its evidence is not whole).
namespace kalvor::cli {

class CJsonFile {
public:
    CJsonFile() = default;
    CJsonFile(const CJsonFile&) = delete;
    CJsonFile& operator=(const CJsonFile&) = delete;
    ~CJsonFile();

    // Empty when the file is open; otherwise why not ("cannot write PATH: reason").
    QString Open(const QString& path);
    bool IsOpen() const { return m_fd >= 0; }
    // Empty when the line was written whole; otherwise why not (the file is then closed).
    QString Write(const QByteArray& line);

private:
    QString m_path;
    int m_fd = -1;
};

} // namespace kalvor::cli
