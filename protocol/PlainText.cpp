// SPDX-License-Identifier: GPL-3.0-or-later

#include "PlainText.h"

#include <algorithm>
#include <cstdio>

namespace kalvor {

// Each lead byte fixes the sequence length and the smallest code point that length may carry; the
// continuation bytes are then checked and the code point rebuilt from them. The offset returned is
// always that of the lead byte, even when a later byte is the bad one.
std::optional<std::size_t> InvalidUtf8At(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        std::size_t length = 0;
        unsigned min = 0;
        if (b < 0x80) {
            ++i;
            continue;
        }
        // 0xC0 and 0xC1 fall to the else branch because they could only begin an overlong two-byte
        // form, and lead bytes from 0xF5 up would exceed U+10FFFF.
        if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
            min = 0x80;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            min = 0x800;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            min = 0x10000;
        } else {
            return i;
        }
        // A sequence cut off by the end of the text is reported at its lead byte.
        if (i + length > bytes.size())
            return i;
        // The mask keeps the payload bits of the lead byte: 0x1F for length 2, 0x0F for 3, 0x07
        // for 4. Example: E0 80 80 rebuilds to 0, which is below 0x800, so it is rejected as
        // overlong.
        unsigned code = b & (0xFFu >> (length + 1));
        for (std::size_t k = 1; k < length; ++k) {
            const auto c = static_cast<unsigned char>(bytes[i + k]);
            if ((c & 0xC0) != 0x80)
                return i;
            code = (code << 6) | (c & 0x3Fu);
        }
        // Overlong forms, UTF-16 surrogates and code points past U+10FFFF are not UTF-8.
        if (code < min || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
            return i;
        i += length;
    }
    return std::nullopt;
}

TextPlace PlaceOf(std::string_view bytes, std::size_t offset) {
    const std::string_view before = bytes.substr(0, offset);
    return {std::size_t(std::count(before.begin(), before.end(), '\n')) + 1, offset};
}

std::string Utf8Problem(std::string_view bytes) {
    const auto at = InvalidUtf8At(bytes);
    if (!at)
        return {};
    const TextPlace place = PlaceOf(bytes, *at);
    char text[96];
    std::snprintf(text, sizeof text, "line %zu, byte offset %zu (0x%02X) is not UTF-8", place.line,
                  place.offset, unsigned(static_cast<unsigned char>(bytes[*at])));
    return text;
}

bool NeedsFormulaGuard(std::string_view cell) {
    // A run of guards in front of a formula character is guarded once more.
    const std::size_t start = cell.find_first_not_of('\'');
    if (start == std::string_view::npos)
        return false;
    switch (cell[start]) {
    case '=':
    case '+':
    case '-':
    case '@':
    case '\t':
    case '\r':
        return true;
    default:
        return false;
    }
}

std::string FormulaGuarded(std::string_view cell) {
    std::string out;
    if (NeedsFormulaGuard(cell))
        out += '\'';
    out.append(cell);
    return out;
}

std::string_view FormulaUnguarded(std::string_view cell) {
    // Only one quote comes off, and only when the rest would itself need the guard. So a cell such
    // as "'abc", which was never guarded, reads back unchanged.
    if (cell.size() >= 2 && cell.front() == '\'' && NeedsFormulaGuard(cell.substr(1)))
        return cell.substr(1);
    return cell;
}

} // namespace kalvor
