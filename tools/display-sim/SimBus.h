// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QByteArray>
#include <QString>

#include <map>
#include <optional>
#include <set>

// Several signs on one line, as they hang on a shared RS-485 pair: each answers only its own
// address, each in its own way. The line may echo what the tool sends (an adapter that hears
// its own transmission) and two signs may share an address by mistake: both answer, their
// answers overlap and the line carries garbage.
namespace kalvor::sim {

enum class BusReply { Ack, Nak, None, Collision };

struct BusSign {
    BusReply reply = BusReply::Ack;
    std::optional<int> delayMs; // the simulator's own delay when not given
};

struct BusOptions {
    std::map<int, BusSign> signs; // by address
    bool echo = false;            // every byte received goes back on the line at once
    std::set<int> collide;        // two signs answer these addresses

    // A bus plays the signs of its addresses; without one the simulator is one sign.
    bool Active() const { return !signs.empty() || !collide.empty(); }
};

// What the bus does with a frame for an address.
struct BusDecision {
    BusReply reply = BusReply::None;
    std::optional<int> delayMs;
    QString answeredBy; // "49", or "49+49" for two signs at one address; empty when silent
};
BusDecision DecideOnBus(const BusOptions& bus, int address);

// "48,49,60" or "48:ack,49:nak,60:none,50:delay=300,51:nak:delay=20". Addresses 48 to 127.
std::optional<std::map<int, BusSign>> ParseBusList(const QString& text, QString& why);
// "49" or "49,50".
std::optional<std::set<int>> ParseAddressList(const QString& text, QString& why);

// What two signs answering ACK together put on the line: their start bits and data bits
// overlap and the receiver reads bytes that are neither ACK nor NAK.
QByteArray CollisionBytes();

} // namespace kalvor::sim
