// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Text a user hands Kalvor in a file or an option, and text Kalvor writes for a spreadsheet.
// Such text is UTF-8 or it is refused: a byte that is not part of valid UTF-8 is found and
// named by where it stands, never replaced. A cell a spreadsheet would run as a formula gets
// one guard character in front; the guard comes off again when the cell is read back.
namespace kalvor {

// The offset of the first byte that is not part of valid UTF-8 (a stray byte, a sequence cut
// short, an overlong form, a surrogate, past U+10FFFF), if any.
std::optional<std::size_t> InvalidUtf8At(std::string_view bytes);

// Where a byte stands in a text: its line (from 1; a line ends at LF) and its offset in the
// whole text (from 0).
struct TextPlace {
    std::size_t line = 1;
    std::size_t offset = 0;
};
TextPlace PlaceOf(std::string_view bytes, std::size_t offset);

// "line 3, byte offset 57 (0xE7)": where the text stops being UTF-8, for a message that names
// its file in front. Empty when the whole text is UTF-8.
std::string Utf8Problem(std::string_view bytes);

// Whether a spreadsheet would run the cell: it begins with '=', '+', '-', '@', a tab or a
// carriage return, or it is such a cell already guarded (a "'" in front of one), so that the
// guard can always be taken off again.
bool NeedsFormulaGuard(std::string_view cell);

// The cell as written (a "'" in front when it needs the guard) and as read back (the guard
// taken off): FormulaUnguarded(FormulaGuarded(x)) == x for every x.
std::string FormulaGuarded(std::string_view cell);
std::string_view FormulaUnguarded(std::string_view cell);

} // namespace kalvor
