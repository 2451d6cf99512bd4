# SPDX-License-Identifier: GPL-3.0-or-later
# Sources the completion script ($1), sets the words of the line ($2) as bash would, calls the
# function and prints what it offers.
source "$1"
read -ra COMP_WORDS <<< "$2"
# A line that ends with a blank asks for the next word.
[[ $2 == *' ' ]] && COMP_WORDS+=('')
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
_kalvor_cli
printf '%s\n' "${COMPREPLY[@]}"
