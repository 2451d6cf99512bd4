#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The SPDX license line at the top of every tracked source, header, script and CMake file.
#
#   scripts/spdx.sh --check   lists the files without it; exit status 1 when there is any
#   scripts/spdx.sh --fix     adds "SPDX-License-Identifier: GPL-3.0-or-later" where it is missing
#
# The line is written in the file's own comment syntax: "// " in C++, "# " in CMake, shell and
# make files and desktop entries (after a "#!" line), "<!-- -->" in XML (after the XML
# declaration), '.\"' in manual pages. A file that names another license in its SPDX line (the
# AppStream metadata is CC0-1.0) keeps it. Files that are neither code nor build files (data,
# images, documentation) are not looked at.
set -euo pipefail
cd "$(dirname "$0")/.."

readonly license="GPL-3.0-or-later"
readonly tag="SPDX-License-Identifier:"
# The line is looked for among the first lines: after a "#!" line or an XML declaration, and
# in a file that was given it by hand under a short header.
readonly head_lines=5

usage() {
    echo "usage: scripts/spdx.sh --check | --fix" >&2
    exit 2
}

[ $# -eq 1 ] || usage
mode=$1
[ "$mode" = "--check" ] || [ "$mode" = "--fix" ] || usage

if ! files=$(git ls-files 2>/dev/null); then
    echo "spdx.sh: not in a git checkout: the files looked at are those git tracks" >&2
    exit 2
fi

# The comment syntax of a file, or nothing for a file that is not looked at.
style_of() {
    local path=$1 name=${1##*/}
    case "$name" in
    *.cpp | *.cc | *.cxx | *.h | *.hpp | *.cpp.in | *.h.in) echo cpp ;;
    CMakeLists.txt | *.cmake | *.cmake.in) echo hash ;;
    Makefile | *.mk | *.sh | *.bash | *.desktop | *.desktop.in) echo hash ;;
    *.xml | *.xml.in) echo xml ;;
    *.[1-8] | *.[1-8].in) echo roff ;;
    *)
        # Scripts without an extension (.ci/run) by their "#!" line.
        if [ -f "$path" ] && [ "$(head -c 2 "$path" | tr -d '\000')" = "#!" ]; then
            echo hash
        fi
        ;;
    esac
}

has_line() {
    head -n "$head_lines" "$1" | grep -q "$tag"
}

# Writes the file again with the line added, keeping its mode and owner (the same inode).
add_line() {
    local path=$1 style=$2 first="" tmp
    tmp=$(mktemp)
    IFS= read -r first <"$path" || true
    {
        case "$style" in
        cpp)
            printf '// %s %s\n' "$tag" "$license"
            # A blank line between the license and what the file starts with.
            [ -n "$first" ] && printf '\n'
            cat "$path"
            ;;
        hash)
            if [[ "$first" == "#!"* ]]; then
                printf '%s\n' "$first"
                printf '# %s %s\n' "$tag" "$license"
                tail -n +2 "$path"
            else
                printf '# %s %s\n' "$tag" "$license"
                cat "$path"
            fi
            ;;
        xml)
            if [[ "$first" == "<?xml"* ]]; then
                printf '%s\n' "$first"
                printf '<!-- %s %s -->\n' "$tag" "$license"
                tail -n +2 "$path"
            else
                printf '<!-- %s %s -->\n' "$tag" "$license"
                cat "$path"
            fi
            ;;
        roff)
            printf '.\\" %s %s\n' "$tag" "$license"
            cat "$path"
            ;;
        esac
    } >"$tmp"
    cat "$tmp" >"$path"
    rm -f "$tmp"
}

missing=()
while IFS= read -r path; do
    [ -f "$path" ] || continue # deleted in the work tree, not yet in the index
    style=$(style_of "$path")
    [ -n "$style" ] || continue
    has_line "$path" && continue
    if [ "$mode" = "--fix" ]; then
        add_line "$path" "$style"
        echo "added: $path"
    else
        missing+=("$path")
    fi
done <<<"$files"

if [ ${#missing[@]} -gt 0 ]; then
    echo "Files without an SPDX license line (scripts/spdx.sh --fix adds it):" >&2
    printf '  %s\n' "${missing[@]}" >&2
    exit 1
fi
exit 0
