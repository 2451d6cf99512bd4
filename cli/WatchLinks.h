// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "WatchOptions.h"

#include <QString>

#include <memory>

// The two ways of watching a sign's traffic: a tapped serial line, read only, and a proxy that
// passes every byte between a controller and a network sign unchanged.
namespace kalvor::cli {

class CExchangePrinter;

class CWatchLink {
public:
    virtual ~CWatchLink() = default;
    // Opens the port or starts listening; false with the reason.
    virtual bool Start(QString& error) = 0;
    virtual void Stop() = 0;
};

std::unique_ptr<CWatchLink> MakeMonitor(const WatchOptions& options, CExchangePrinter& printer);
std::unique_ptr<CWatchLink> MakeProxy(const WatchOptions& options, CExchangePrinter& printer);

} // namespace kalvor::cli
