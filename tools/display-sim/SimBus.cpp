// SPDX-License-Identifier: GPL-3.0-or-later

#include "SimBus.h"

#include <QStringList>

namespace kalvor::sim {

namespace {

// Sign addresses run from 48 to 127 inclusive; both bounds are accepted.
constexpr int kFirstAddress = 48;
constexpr int kLastAddress = 127;
// One hour, the largest per-sign delay ParseBusList takes.
constexpr int kMaxDelayMs = 3'600'000;

// Parses trimmed decimal text only, so " 49 " gives 49 and "0x31" fails. On failure it sets why
// and returns nothing.
std::optional<int> Address(const QString& text, QString& why) {
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 10);
    if (!ok || value < kFirstAddress || value > kLastAddress) {
        why = QStringLiteral("%1 is not a sign address (48 to 127)").arg(text.trimmed());
        return std::nullopt;
    }
    return value;
}

} // namespace

// An address that is neither in signs nor in collide gets the default decision. A collision wins
// over the sign's own reply but keeps its delay. A sign set to None leaves answeredBy empty, which
// means nobody answered.
BusDecision DecideOnBus(const BusOptions& bus, int address) {
    BusDecision d;
    const auto it = bus.signs.find(address);
    const bool collides = bus.collide.count(address) > 0;
    if (it == bus.signs.end() && !collides)
        return d;
    if (it != bus.signs.end())
        d.delayMs = it->second.delayMs;
    if (collides) {
        d.reply = BusReply::Collision;
        d.answeredBy = QStringLiteral("%1+%1").arg(address);
        return d;
    }
    d.reply = it->second.reply;
    if (d.reply != BusReply::None)
        d.answeredBy = QString::number(address);
    return d;
}

// "49:nak:delay=200,50" gives 49 answering NAK after 200 ms, and 50 with the BusSign defaults. A
// later word of the same kind overrides an earlier one. An empty word, as in "49:", is rejected.
std::optional<std::map<int, BusSign>> ParseBusList(const QString& text, QString& why) {
    std::map<int, BusSign> signs;
    const QStringList items = text.split(u',', Qt::SkipEmptyParts);
    if (items.isEmpty()) {
        why = QStringLiteral("no address given");
        return std::nullopt;
    }
    for (const QString& item : items) {
        const QStringList parts = item.split(u':');
        const std::optional<int> address = Address(parts.front(), why);
        if (!address)
            return std::nullopt;
        // A repeated address fails the whole list rather than overriding its first entry.
        if (signs.count(*address) > 0) {
            why = QStringLiteral("address %1 is given twice").arg(*address);
            return std::nullopt;
        }
        BusSign sign;
        for (qsizetype i = 1; i < parts.size(); ++i) {
            const QString word = parts.at(i).trimmed();
            if (word == QLatin1String("ack")) {
                sign.reply = BusReply::Ack;
            } else if (word == QLatin1String("nak")) {
                sign.reply = BusReply::Nak;
            } else if (word == QLatin1String("none")) {
                sign.reply = BusReply::None;
            } else if (word.startsWith(QLatin1String("delay="))) {
                bool ok = false;
                const int ms = word.mid(6).toInt(&ok, 10);
                if (!ok || ms < 0 || ms > kMaxDelayMs) {
                    why = QStringLiteral("%1: the delay is a number of milliseconds").arg(item);
                    return std::nullopt;
                }
                sign.delayMs = ms;
            } else {
                why =
                    QStringLiteral("%1: \"%2\" is none of ack, nak, none, delay=N").arg(item, word);
                return std::nullopt;
            }
        }
        signs[*address] = sign;
    }
    return signs;
}

// Unlike ParseBusList, a repeated address here merges silently into the set. Empty items between
// commas are skipped, so "," alone fails as giving no address.
std::optional<std::set<int>> ParseAddressList(const QString& text, QString& why) {
    std::set<int> addresses;
    for (const QString& item : text.split(u',', Qt::SkipEmptyParts)) {
        const std::optional<int> address = Address(item, why);
        if (!address)
            return std::nullopt;
        addresses.insert(*address);
    }
    if (addresses.empty()) {
        why = QStringLiteral("no address given");
        return std::nullopt;
    }
    return addresses;
}

QByteArray CollisionBytes() {
    // ACK (0x06) from one sign and ACK from the other a few bit times later: the line, driven
    // by both, reads as two broken characters.
    return QByteArray("\x84\xF9", 2);
}

} // namespace kalvor::sim
