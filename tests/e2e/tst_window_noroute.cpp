// SPDX-License-Identifier: GPL-3.0-or-later

// The IP error box's reason when the sign's network cannot be reached at all. The test runs in
// a network namespace of its own, made before anything else starts: loopback, one route that
// rejects (192.0.2.0/24, "no route to host") and no other route ("network unreachable"). No
// packet leaves the namespace. Without the right to make one, the test is skipped.
#include "BoxCatcher.h"
#include "TempStateHome.h"
#include "WindowDriver.h"

#include <QApplication>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace kalvor;

namespace {

QString g_namespaceFailure; // empty once the namespace is there

sockaddr_in Ipv4(const char* address) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, address, &a.sin_addr);
    return a;
}

// Enters a network namespace of our own with loopback up and 192.0.2.0/24 rejected. Returns
// why it could not.
QString EnterOwnNetwork() {
    if (unshare(CLONE_NEWNET) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
        return QStringLiteral("no network namespace of our own: %1").arg(strerror(errno));
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return QStringLiteral("socket: %1").arg(strerror(errno));
    QString failure;
    ifreq up{};
    std::strncpy(up.ifr_name, "lo", IFNAMSIZ - 1);
    up.ifr_flags = IFF_UP | IFF_LOOPBACK | IFF_RUNNING;
    if (ioctl(fd, SIOCSIFFLAGS, &up) != 0)
        failure = QStringLiteral("loopback up: %1").arg(strerror(errno));
    rtentry reject{};
    const sockaddr_in destination = Ipv4("192.0.2.0");
    const sockaddr_in mask = Ipv4("255.255.255.0");
    std::memcpy(&reject.rt_dst, &destination, sizeof destination);
    std::memcpy(&reject.rt_genmask, &mask, sizeof mask);
    reject.rt_flags = RTF_UP | RTF_REJECT;
    char device[] = "lo";
    reject.rt_dev = device;
    if (failure.isEmpty() && ioctl(fd, SIOCADDRT, &reject) != 0)
        failure = QStringLiteral("reject route: %1").arg(strerror(errno));
    close(fd);
    return failure;
}

} // namespace

class TstWindowNoRoute : public QObject {
    Q_OBJECT
    TempStateHome m_state;

private slots:
    void initTestCase();
    void unreachable_data();
    void unreachable();
};

void TstWindowNoRoute::initTestCase() {
    if (!g_namespaceFailure.isEmpty())
        QSKIP(qPrintable(g_namespaceFailure));
}

void TstWindowNoRoute::unreachable_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("detail");
    for (const int mode : {kLinkUdp, kLinkTcp}) {
        const char* link = mode == kLinkUdp ? "UDP" : "TCP";
        QTest::addRow("%s rejected route", link) << mode << "192.0.2.1"
                                                 << "No route to host 192.0.2.1.";
        QTest::addRow("%s no route at all", link)
            << mode << "198.51.100.1"
            << "Network unreachable: no route to 198.51.100.1.";
    }
}

void TstWindowNoRoute::unreachable() {
    QFETCH(int, mode);
    QFETCH(QString, ip);
    QFETCH(QString, detail);
    CKalvorDlg dlg;
    WindowDriver ui(dlg);
    ui.ChooseMode(mode);
    ui.SetIp(ip);
    ui.SetText(ctl::TargetPort, QStringLiteral("4001"));
    BoxCatcher catcher;
    const int logged = int(ui.Entries().size());
    ui.Click(ctl::Send);

    const QStringList entries = ui.EntriesAfter(logged);
    QVERIFY2(entries.size() >= 2, qPrintable(entries.join('\n')));
    QCOMPARE(entries.at(1),
             QStringLiteral("%1 vers %2:4001").arg(mode == kLinkUdp ? "UDP" : "TCP", ip));
    // Whatever the box's own text, it says on a line of its own why nothing went out.
    QVERIFY2(!catcher.Texts().isEmpty(), qPrintable(entries.join('\n')));
    QCOMPARE(catcher.Last().detail, detail);
}

int main(int argc, char** argv) {
    // Before Qt starts a thread: the namespace is the calling thread's.
    g_namespaceFailure = EnterOwnNetwork();
    QApplication app(argc, argv);
    TstWindowNoRoute test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_window_noroute.moc"
