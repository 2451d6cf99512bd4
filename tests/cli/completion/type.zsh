# SPDX-License-Identifier: GPL-3.0-or-later
# Types a line ($3) and a Tab into an interactive shell ($1: bash, zsh or fish) on a
# pseudo-terminal (zsh/zpty), the completion script loaded ($2: the script; for zsh, the folder
# of _kalvor-cli), then a key that prints what the line holds: "LINE<...>" as typed and
# completed, and "WORD<...>" for each word of it as the shell reads it (an eval of the line: a
# word the completion left unquoted would run there).
zmodload zsh/zpty
cr=$'\r' nl=$'\n' # a shell may end its lines with CR alone

# Reads until the text ($1) is there or about 20 s have gone by; the output so far in $out.
wait_for() {
  integer n=0
  while (( n++ < 2000 )); do
    zpty -r -t z chunk || { sleep 0.01; continue; }
    out+=$chunk
    [[ ${out//$cr/$nl} == *$1* ]] && return 0
  done
  return 1
}

case $1 in
bash)
  zpty z bash --norc --noprofile -i
  zpty -w z "PS1=''; bind 'set enable-bracketed-paste off'; source '$2'"
  zpty -w z "__show() { local -a w; local x; eval \"w=(\$READLINE_LINE)\"; printf '\\n%s<%s>\\n' LI''NE \"\$READLINE_LINE\"; for x in \"\${w[@]}\"; do printf '%s<%s>\\n' WO''RD \"\$x\"; done; printf '%s\\n' DO''NE; }"
  zpty -w z "bind -x '\"\\C-x\\C-p\": __show'"
  ;;
zsh)
  zpty z zsh -f -i
  zpty -w z "PS1=''; fpath=($2 \$fpath); autoload -U compinit; compinit -u -D"
  zpty -w z "bindkey '^I' complete-word"
  zpty -w z "__show() { local -a w; local x; eval \"w=(\$BUFFER)\"; print -rl -- '' \"LI\"\"NE<\$BUFFER>\"; for x in \"\${w[@]}\"; do print -r -- \"WO\"\"RD<\$x>\"; done; print -r -- DO''NE; }; zle -N __show; bindkey '^X^P' __show"
  ;;
fish)
  zpty z fish --no-config -i
  zpty -w z "function fish_prompt; end; function fish_greeting; end; source '$2'"
  zpty -w z "function __show; eval set -g __w (commandline); printf '\\n%s<%s>\\n' LI''NE (commandline); for x in \$__w; printf '%s<%s>\\n' WO''RD \$x; end; echo DO''NE; end"
  zpty -w z "bind \\cx\\cp __show"
  ;;
esac
# Typed once the shell has read its set-up.
out=
zpty -w z "echo RE''ADY"
wait_for $'\n'READY || { print -u2 "the shell did not start"; exit 1; }
out=
zpty -w -n z "$3"$'\t'
# The key again until the line is shown: a shell may drop keys typed during a completion.
integer tries=0
until (( tries++ >= 10 )); do
  zpty -w -n z $'\C-x\C-p'
  wait_for $'\n'DONE && break
done
zpty -d z
print -r -- "${out//$cr/$nl}" | grep -aE '^(LINE|WORD)<'
