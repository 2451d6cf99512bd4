// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QObject>

#include <memory>

class QCloseEvent;
class QDialog;
class QSocketNotifier;

// A request to close the window (its close box, the window manager, SIGTERM, SIGINT, SIGHUP) made
// while the window waits for the sign is never lost: the window ends as soon as the handler that
// waited is done, and that handler shows no box any more.
//
// On X11, Qt holds the window manager's close back with the user's input during a wait and
// hands it over afterwards, by which time a box of the handler may stand over the window and
// would make Qt drop it; the close is caught on its way in and the box goes first.
namespace kalvor {

class CCloseRequest : public QObject {
    Q_OBJECT
public:
    explicit CCloseRequest(QDialog& window);
    ~CCloseRequest() override;

    // From the window's closeEvent: true when a wait runs and the close was taken here.
    bool HoldDuringWait(QCloseEvent* event);
    // A close is on its way: no box is shown any more.
    bool Pending() const { return m_pending; }
    // The box the window shows now, nullptr once it is gone.
    void SetBox(QDialog* box) { m_box = box; }
    // Asks for a close as the close box does; a modal box that is up goes first.
    void Request();
    // SIGTERM, SIGINT and SIGHUP ask for a close from now on (for the life of this object).
    void CloseOnTerminationSignal();
    // The close was asked by one of those signals (nobody may be there to answer a box).
    bool BySignal() const { return m_bySignal; }

private:
    class CX11Filter;
    bool OnWindowManagerClose(unsigned long windowId);
    void EndWindowAfterWaits();

    QDialog& m_window;
    QDialog* m_box = nullptr;
    bool m_pending = false;
    bool m_ending = false;
    bool m_bySignal = false;
    QSocketNotifier* m_termination = nullptr;
    std::unique_ptr<CX11Filter> m_x11;
};

} // namespace kalvor
