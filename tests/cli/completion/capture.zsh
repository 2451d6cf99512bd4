# SPDX-License-Identifier: GPL-3.0-or-later
# Types the line ($2) and a Tab into an interactive zsh on a pseudo-terminal (zsh/zpty), with
# the folder of _kalvor-cli ($1) first in fpath; prints each word the completion system offers.
zmodload zsh/zpty
zpty z zsh -f -i
zpty -w z "PS1=''; fpath=($1 \$fpath); autoload -U compinit; compinit -u -D"
zpty -w z "compadd () { builtin compadd -O __hits \"\$@\"; (( \${#__hits} )) && print -l -- '' 'HIT''S' \$__hits; builtin compadd \"\$@\" }"
zpty -w z "bindkey '^I' complete-word"
zpty -w z "comppostfuncs=( __done ); __done () { print -- '' 'DO''NE'; exit }"
zpty -w z "$2"$'\t'
out=
integer n=0
while (( n++ < 2000 )); do
  zpty -r -t z chunk || { sleep 0.01; continue; }
  out+=$chunk
  [[ $out == *DONE* ]] && break
done
zpty -d z
print -r -- "$out" | tr -d '\r' | awk '/^HITS$/ {on=1; next} /^DONE/ {on=0} on'
