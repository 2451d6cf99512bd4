#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages Kalvor needs, skipping those present. Runs apt-get as root, or
# through sudo.
#
#   scripts/install-deps.sh          what building and running need (make run)
#   scripts/install-deps.sh test     that and the tools the test suite drives (make test)
#   scripts/install-deps.sh format   clang-format (make format, make format-check)
#
# KALVOR_DEPS_EXTRA: more packages, separated by spaces (the fuzz targets' clang).
set -euo pipefail

# Building, and running the window and the command line.
run_packages=(
    cmake make g++ pkg-config
    qt6-base-dev qt6-serialport-dev qt6-svg-dev libgl-dev libxcb1-dev
    libqt6svgwidgets6 qt6-qpa-plugins
    fonts-dejavu-core
)
# What the tests run beside the programs: a virtual X server and its input (tst_window_x11),
# the shells of the completion tests, Python (the evidence read back), tshark (captures read
# through the dissector), the desktop and package checkers (tst_packaging).
test_packages=(
    xvfb xauth xdotool
    zsh fish
    python3-minimal
    tshark
    desktop-file-utils appstream lintian
)
format_packages=(clang-format)

packages=()
sets=("$@")
[ ${#sets[@]} -eq 0 ] && sets=(run)
for set in "${sets[@]}"; do
    case "$set" in
    run) packages+=("${run_packages[@]}") ;;
    test) packages+=("${run_packages[@]}" "${test_packages[@]}") ;;
    format) packages+=("${format_packages[@]}") ;;
    *)
        echo "install-deps.sh: unknown set '$set' (run, test or format)" >&2
        exit 2
        ;;
    esac
done
if [ "${KALVOR_DEPS_EXTRA:-}" != "" ]; then
    read -r -a extra <<<"$KALVOR_DEPS_EXTRA"
    packages+=("${extra[@]}")
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
    sudo=()
elif command -v sudo >/dev/null; then
    sudo=(sudo)
else
    echo "These packages are missing and neither root nor sudo is available: ${missing[*]}" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
# tshark's package asks whether users other than root may capture: no.
if command -v debconf-set-selections >/dev/null; then
    echo "wireshark-common wireshark-common/install-setuid boolean false" |
        "${sudo[@]}" debconf-set-selections
fi
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
