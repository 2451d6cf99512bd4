// SPDX-License-Identifier: GPL-3.0-or-later

#include "TextCodec.h"

#include "DisplayFrame.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>

namespace kalvor {

namespace {

// Unicode of the bytes 0x80..0x9F; the other high bytes are Latin-1.
constexpr std::array<char16_t, 32> kHighRow{
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Bytes 0x80 to 0x9F are looked up in the table. Every other byte keeps its own value as a code
// point, which covers both ASCII and Latin-1.
char16_t ByteToUnicode(unsigned char b) {
    if (b >= 0x80 && b < 0xA0)
        return kHighRow[b - 0x80];
    return b;
}

// This is the inverse of ByteToUnicode. ASCII and 0xA0 to 0xFF map straight back. Any other code
// point gets a byte only if the table holds it, found by a linear search, and gets -1 otherwise.
int UnicodeToByte(char32_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return static_cast<int>(c);
    for (std::size_t i = 0; i < kHighRow.size(); ++i) {
        if (kHighRow[i] == c)
            return static_cast<int>(0x80 + i);
    }
    return -1;
}

// Three bytes are enough here because every input comes from ByteToUnicode and so lies within the
// BMP. Example: 0xE9 gives 0xC0|3 = C3, then 0x80|0x29 = A9.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

} // namespace

std::string Utf16ToCp1252(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Each UTF-16 unit yields at most one byte, which is why the reserve above matches the
        // input size.
        char32_t c = text[i];
        // A surrogate pair is one character: it has no byte and becomes a single '?'.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            ++i;
            out.push_back('?');
            continue;
        }
        // A lone surrogate is not a pair, so UnicodeToByte returns -1 for it and it becomes '?'.
        const int b = UnicodeToByte(c);
        out.push_back(b < 0 ? '?' : static_cast<char>(b));
    }
    return out;
}

std::u16string Cp1252ToUtf16(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    for (const char ch : bytes)
        out.push_back(ByteToUnicode(static_cast<unsigned char>(ch)));
    return out;
}

std::string Cp1252ToUtf8(std::string_view bytes) {
    std::string out;
    // The reserve is only a hint. Table entries above U+07FF encode to three UTF-8 bytes, so the
    // string can still grow past it.
    out.reserve(bytes.size() * 2);
    for (const char ch : bytes)
        AppendUtf8(out, ByteToUnicode(static_cast<unsigned char>(ch)));
    return out;
}

std::vector<UnsendableChar> FindUnsendable(std::u16string_view text) {
    std::vector<UnsendableChar> found;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        const bool pair = c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() &&
                          text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000;
        if (pair) {
            // A pair is combined into one code point. Example: D83D DE00 gives 0x10000 + (0x3D <<
            // 10) + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        UnsendableChar problem{c, UnsendableChar::Kind::NoByte};
        // A combined pair never has a byte, so it is always reported as NoByte.
        const int b = pair ? -1 : UnicodeToByte(c);
        if (b >= 0) {
            // A character that has a byte counts as a problem only when its escaped form contains
            // an ETX; otherwise it reaches the sign and is skipped.
            const std::string escaped = EscapeMessageText(std::string(1, static_cast<char>(b)));
            if (escaped.find(static_cast<char>(ETX)) == std::string::npos)
                continue;
            problem.kind = UnsendableChar::Kind::EndsFrame;
        }
        // Duplicates are found by a linear search over the found list. The kind recorded is the
        // one from the first appearance.
        const bool seen = std::any_of(found.begin(), found.end(),
                                      [c](const UnsendableChar& u) { return u.ch == c; });
        if (!seen)
            found.push_back(problem);
    }
    return found;
}

int AtoI(std::string_view text) {
    std::size_t i = 0;
    auto isBlank = [](char c) {
        // The blank characters are the space and \t through \r.
        return c == ' ' || (c >= '\t' && c <= '\r');
    };
    while (i < text.size() && isBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Reading stops once the value passes INT_MAX + 1, so the int64 can never overflow.
        // Exactly INT_MAX + 1 is let through so that "-2147483648" returns INT_MIN. Example:
        // "99999999999" breaks early and saturates to INT_MAX.
        if (value > static_cast<std::int64_t>(INT_MAX) + 1)
            break;
    }
    if (negative)
        value = -value;
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

} // namespace kalvor
