// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "Delivery.h"
#include "Link.h"
#include "OperatorForm.h"

// The Send button: one frame built from the form, over the chosen link, with the answer
// shown, logged and, on every failure, reported in a box. Returns what became of the frame,
// for callers that go on from there (the command line's exit status).
namespace kalvor {

DeliveryResult OnSendButton(IOperatorForm& form, ISignLinks& links);

} // namespace kalvor
