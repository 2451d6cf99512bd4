// SPDX-License-Identifier: GPL-3.0-or-later

// The frame target's checks, under a name of their own, for the corpus replay.
#define LLVMFuzzerTestOneInput FuzzFrameOneInput
#include "fuzz_frame.cpp"
