// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <chrono>
#include <functional>
#include <utility>

class QObject;

// One click, one action. While the window waits for the sign it holds user input back and
// hands it over once the handler that waited is done; clicks on a button made during one wait
// then arrive in a row. The first acts; the others queued with it are dropped. An action that
// waits itself (a Start and its first step) first takes in what was queued with its click, so
// that clicks made during its own wait count as a group of their own.
// A click that arrives while a wait runs (an accessibility action is delivered then) is held
// until the handler that waited is done, and counts with the others of that wait.
namespace kalvor {

// Longest time spent taking in the input that was queued with a click.
inline constexpr std::chrono::milliseconds kQueuedInputDrain{200};

class CQueuedClicks {
public:
    // context: the window the button lives in; nothing is held past its life. actionWaits:
    // whether the action about to be taken will wait for the sign.
    CQueuedClicks(QObject* context, std::function<void()> action, std::function<bool()> actionWaits)
        : m_context(context), m_action(std::move(action)), m_actionWaits(std::move(actionWaits)) {}
    CQueuedClicks(const CQueuedClicks&) = delete;
    CQueuedClicks& operator=(const CQueuedClicks&) = delete;

    // The button's clicked signal.
    void Click();

private:
    void Act();
    void DropQueued();

    QObject* m_context;
    std::function<void()> m_action;
    std::function<bool()> m_actionWaits;
    bool m_held = false;
    bool m_dropping = false;
};

} // namespace kalvor
