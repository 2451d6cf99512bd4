#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks that the libraries depend on each other one way only:
#   app -> testrun -> protocol <- channels
#   certify -> testrun (its report writers), channels, protocol
#   app, cli, certify -> options (the one grammar, and the signs it names made targets of a
#   line run) -> testrun, channels, protocol
# protocol/ is standard C++ (no Qt); protocol/ and testrun/ include nothing of channels/ or
# app/; channels/ includes nothing of testrun/ or app/; certify/ includes nothing of app/ or
# cli/ (and no Qt Widgets), and nothing below it includes certify/; options/ includes nothing
# of app/, cli/ or certify/ (and no Qt Widgets), and app/ nothing of cli/. Prints
# each offending include.
set -euo pipefail
cd "$(dirname "$0")/.."

headers_of() { (cd "$1" && ls *.h 2>/dev/null) | sed 's/[.]/[.]/g' | paste -sd'|' -; }
fail=0
check() { # folder, pattern, why
    local hits
    hits=$(grep -nE "^#include [<\"]($2)[>\"]" "$1"/*.h "$1"/*.cpp 2>/dev/null || true)
    if [ -n "$hits" ]; then
        echo "$1/ $3:"
        echo "$hits"
        fail=1
    fi
}

channels=$(headers_of channels)
testrun=$(headers_of testrun)
app=$(headers_of app)
certify=$(headers_of certify)
cli=$(headers_of cli)
options=$(headers_of options)

check protocol "Q[A-Za-z]+|Qt[A-Za-z]+/.*|$channels|$testrun|$app|$certify|$cli|$options" "must stay standard C++ and below the others"
check testrun "$channels|$app|$certify|$cli|$options" "may use protocol/ only"
check channels "$testrun|$app|$certify|$cli|$options" "may use protocol/ only"
check options "$app|$certify|$cli|QtWidgets/.*|QWidget|QApplication" "may use testrun/, channels/, protocol/ and res/ only, without Widgets"
check app "$cli" "reads its options from options/, never from cli/"
check cli "$app|QtWidgets/.*|QWidget|QApplication" "may use options/, testrun/, protocol/, channels/, certify/ and res/ only, without Widgets"
check certify "$app|$cli|QtWidgets/.*|QWidget|QApplication" "may use options/, testrun/, protocol/, channels/ and res/ only, without Widgets"
[ "$fail" -eq 0 ] && echo "Layers: app -> testrun -> protocol <- channels holds; options/ stays below app, cli and certify; cli and certify stay without app and Widgets."
exit "$fail"
