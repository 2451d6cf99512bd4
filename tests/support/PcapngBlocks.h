// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QByteArray>

#include <cstring>

// True when the bytes are a pcapng file of whole blocks: every block's two lengths agree and
// the last one ends where the file does.
inline bool WholeBlocks(const QByteArray& bytes) {
    qsizetype at = 0;
    while (at < bytes.size()) {
        if (bytes.size() - at < 12)
            return false;
        quint32 length = 0;
        std::memcpy(&length, bytes.constData() + at + 4, 4);
        if (length < 12 || length % 4 != 0 || at + qsizetype(length) > bytes.size())
            return false;
        quint32 trailer = 0;
        std::memcpy(&trailer, bytes.constData() + at + length - 4, 4);
        if (trailer != length)
            return false;
        at += length;
    }
    return at > 0;
}
