/*
 * Resolves a host to a single IPv4 address in dotted-quad text, waiting no longer than the given
 * budget. Text that already parses as a dotted quad comes back unchanged, with no lookup. Any
 * other host goes to a Qt lookup that runs inside a local event loop; either the lookup's callback
 * or a single-shot timer quits that loop. Each failure fills the error out-parameter and returns
 * nothing.
 */
#include "HostLookup.h"

#include "SocketErrors.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QHostInfo>
#include <QTimer>

namespace kalvor::cli {

std::optional<QString> LookUpIPv4(const QString& host, std::chrono::milliseconds budget,
                                  QString& error) {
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
    // If the callback already set the answer while lookupHost was being called, the loop and its
    // timer are skipped.
    if (!answer) {
        expiry.start(budget);
        loop.exec();
    }
    if (!answer) {
        // Without an answer here, the timer ended the wait. The pending lookup is aborted because
        // its callback captures these locals by reference.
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

} // namespace kalvor::cli
