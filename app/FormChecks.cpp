// SPDX-License-Identifier: GPL-3.0-or-later

#include "FormChecks.h"

#include "DialogTemplate.h"
#include "DisplayFrame.h"
#include "TextCodec.h"

#include <climits>

namespace kalvor {

namespace {

QString FromUtf8(std::string_view text) {
    // The text is a string_view that need not end in a null, so its size is passed explicitly.
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

} // namespace

bool ParseInt(const QString& text, int& value) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return false;
    qsizetype i = 0;
    // One leading sign is allowed. A lone sign is rejected by the next check.
    if (trimmed.at(0) == QLatin1Char('+') || trimmed.at(0) == QLatin1Char('-'))
        ++i;
    if (i == trimmed.size())
        return false;
    // Only ASCII digits may follow the sign, so "1 2", "1e3" or "0x10" fail here before toLongLong
    // sees them.
    for (qsizetype k = i; k < trimmed.size(); ++k)
        if (trimmed.at(k) < QLatin1Char('0') || trimmed.at(k) > QLatin1Char('9'))
            return false;
    bool ok = false;
    const long long parsed = trimmed.toLongLong(&ok);
    // toLongLong fails on digits beyond long long, and the range check then narrows to int. For
    // example, "3000000000" parses but exceeds INT_MAX.
    if (!ok || parsed < INT_MIN || parsed > INT_MAX)
        return false;
    value = int(parsed);
    return true;
}

std::optional<FailedCheck> CheckAddress(const QString& text, int& value) {
    int address = 0;
    if (!ParseInt(text, address))
        return FailedCheck{FromUtf8(res::kParseIntMessage), BoxIcon::None};
    if (address < kAddressMin || address > kAddressMax)
        return FailedCheck{FromUtf8(res::kParseIntRangeMessage)
                               .arg(QString::number(kAddressMin), QString::number(kAddressMax)),
                           BoxIcon::Exclamation};
    value = address;
    return std::nullopt;
}

std::optional<FailedCheck> CheckMessage(const QString& text) {
    // The length is counted on the text converted to CP1252, not on the QString's UTF-16 units.
    if (Utf16ToCp1252(text.toStdU16String()).size() > std::size_t(kMessageMaxChars))
        return FailedCheck{FromUtf8(res::kParseStringSizeMessage).arg(kMessageMaxChars),
                           BoxIcon::Exclamation};
    return std::nullopt;
}

} // namespace kalvor
