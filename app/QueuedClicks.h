// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QObject>
#include <QPointer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

class QAbstractButton;

// One click, one action. While the window waits for the sign it holds user input back and
// hands it over once the handler that waited is done; clicks on a button made during one wait
// then arrive in a row. The first acts; the others queued with it are dropped. An action that
// waits itself (a Start and its first step) first takes in what was queued with its click, so
// that clicks made during its own wait count as a group of their own.
// A click that arrives while a wait runs (an accessibility action is delivered then) is held
// until the handler that waited is done, and counts with the others of that wait.
//
// A double click is one click, wherever its second click falls: a click pressed within the
// platform's double-click interval of the click that acted (or of the moment its action took
// effect, when that click was held back by a wait) is dropped, and so is one within that
// interval of a click dropped so. Times are the input events' own (the server's clock on X),
// so a click held back by a wait keeps the moment it was made.
namespace kalvor {

// Longest time spent taking in the input that was queued with a click.
inline constexpr std::chrono::milliseconds kQueuedInputDrain{200};

class CQueuedClicks : public QObject {
    Q_OBJECT
public:
    // context: the window the button lives in; nothing is held past its life. actionWaits:
    // whether the action about to be taken will wait for the sign.
    CQueuedClicks(QObject* context, std::function<void()> action, std::function<bool()> actionWaits)
        : m_context(context), m_action(std::move(action)), m_actionWaits(std::move(actionWaits)) {}
    CQueuedClicks(const CQueuedClicks&) = delete;
    CQueuedClicks& operator=(const CQueuedClicks&) = delete;

    // Reads the times of the presses made on this button (mouse and keyboard).
    void Watch(QAbstractButton* button);

    // The button's clicked signal.
    void Click();

    // How many clicks were dropped as part of a double click (not those queued in a wait).
    int DroppedAsDoubleClick() const { return m_droppedDouble; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Act(std::optional<std::int64_t> at);
    void DropQueued();
    // Now, on the input events' clock; empty until an input event has told that clock.
    std::optional<std::int64_t> Now() const;
    std::int64_t Interval() const;

    QObject* m_context;
    std::function<void()> m_action;
    std::function<bool()> m_actionWaits;
    QPointer<QAbstractButton> m_button;
    bool m_held = false;
    bool m_dropping = false;
    // The press that led to the click about to be delivered, on the events' clock.
    std::optional<std::int64_t> m_pressAt;
    // Steady clock minus event clock, the smallest seen (an event handed over at once).
    std::optional<std::int64_t> m_clockOffset;
    // The end of the last acting click's group: a click pressed within the double-click
    // interval of it belongs to that group.
    std::optional<std::int64_t> m_groupLast;
    int m_droppedDouble = 0;
};

} // namespace kalvor
