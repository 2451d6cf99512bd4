// SPDX-License-Identifier: GPL-3.0-or-later

#include "HostLookup.h"

#include "SocketErrors.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QHostInfo>
#include <QTimer>

namespace kalvor::cli {

std::optional<QString> LookUpIPv4(const QString& host, std::chrono::milliseconds budget,
                                  QString& error) {
    // A dotted quad skips the look-up and the event loop and comes back unchanged; error is left
    // as it was.
    if (ParseDottedQuad(host.toStdString()))
        return host;

    QEventLoop loop;
    QTimer expiry;
    expiry.setSingleShot(true);
    QObject::connect(&expiry, &QTimer::timeout, &loop, &QEventLoop::quit);
    std::optional<QHostInfo> answer;
    const int id = QHostInfo::lookupHost(host, &loop, [&](const QHostInfo& info) {
        answer = info;
        loop.quit();
    });
    // The callback can set answer before this point, and the loop is started only while no answer
    // is set, because a loop started after the callback's quit would run until the timer fired.
    if (!answer) {
        expiry.start(budget);
        loop.exec();
    }
    // Still no answer means the single-shot timer ended the loop after budget milliseconds, so the
    // pending look-up is aborted by the id lookupHost returned.
    if (!answer) {
        QHostInfo::abortHostLookup(id);
        error = QStringLiteral("%1 did not resolve within %2 ms").arg(host).arg(budget.count());
        return std::nullopt;
    }
    if (answer->error() != QHostInfo::NoError) {
        error = QStringLiteral("%1 does not resolve: %2").arg(host, answer->errorString());
        return std::nullopt;
    }
    for (const QHostAddress& address : answer->addresses()) {
        bool ok = false;
        const quint32 ipv4 = address.toIPv4Address(&ok);
        if (ok && ipv4 != 0)
            return QHostAddress(ipv4).toString();
    }
    error = QStringLiteral("%1 has no IPv4 address").arg(host);
    return std::nullopt;
}

std::optional<FormValues> FormWithLink(const CliOptions& options, QString& error) {
    FormValues values = options.form;
    // A serial link keeps the form exactly as the options filled it and leaves error untouched.
    if (options.link.mode == LinkMode::Serial)
        return values;
    const auto ip = LookUpIPv4(options.link.host, kHostLookupBudget, error);
    if (!ip)
        return std::nullopt;
    // Only the IP text is replaced; every other field stays that of options.form.
    values.ipText = ip->toStdString();
    return values;
}

} // namespace kalvor::cli
