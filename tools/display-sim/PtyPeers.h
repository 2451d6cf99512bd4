// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Who else has the simulator's pseudo-terminal: the process on the far side of the line.
namespace kalvor::sim {

// Whether a process has the terminal open through a descriptor other than `ownFd` of this
// process, or holds an flock() on it. Processes of other users cannot be seen; they cannot
// open the pty either (it belongs to the user who made it).
bool PtyOpenElsewhere(int ownFd);

} // namespace kalvor::sim
