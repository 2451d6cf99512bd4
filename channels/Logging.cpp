// SPDX-License-Identifier: GPL-3.0-or-later

#include "Logging.h"

#include <cerrno>

namespace kalvor {

Q_LOGGING_CATEGORY(lcSerial, "kalvor.serial", kLogDefaultLevel)
Q_LOGGING_CATEGORY(lcSocket, "kalvor.socket", kLogDefaultLevel)

QByteArray LogHex(const char* data, qint64 size) {
    if (!data || size <= 0)
        return QByteArrayLiteral("(none)");
    return QByteArray::fromRawData(data, qsizetype(size)).toHex(' ');
}

QByteArray LogErrnoOf(const QString& qtErrorText) {
    // Read at once, before qt_error_string or any other call can overwrite errno.
    const int error = errno;
    // errno counts only when its own text matches what Qt reported; a zero errno or different text
    // means the failure was Qt's own, and nothing is added.
    if (error == 0 || qt_error_string(error) != qtErrorText)
        return {};
    return ", errno " + QByteArray::number(error);
}

QByteArray LogHex(const std::vector<std::uint8_t>& bytes) {
    return LogHex(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
}

} // namespace kalvor
