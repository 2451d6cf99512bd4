#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Renders the operator window, as it opens, to a PNG:
#   scripts/screenshot.sh [out.png] [--mode serial|udp|tcp] [--run-layout] [--about about.png]
#                         [--icons icons.png] [--serial-ports ports.png]
# Uses the build directory in $BUILD (default: build), building the renderer when needed, and
# Qt's offscreen platform, so no display is required.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD:-build}"
case "$build" in /*) ;; *) build="$root/$build" ;; esac
if [ $# -eq 0 ]; then
    set -- kalvor-window.png
fi

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" >/dev/null
fi
cmake --build "$build" --target kalvor_screenshot -j "${JOBS:-$(nproc)}" >/dev/null

export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
# The window's activity log file goes to a folder of its own, not among the user's logs.
state="$(mktemp -d)"
trap 'rm -rf "$state"' EXIT
XDG_STATE_HOME="$state" QT_QPA_PLATFORM=offscreen "$build/app/kalvor_screenshot" "$@"
