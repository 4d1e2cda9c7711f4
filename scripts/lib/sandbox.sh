# Sourced by the scripts and benchmarks that run shotglaze away from the
# user's own setup: a HOME with a configuration of its own, and a stand-in
# swappy to put first on PATH.

# sandbox_config HOME_DIR [FILE]: writes HOME_DIR/.config/vantadesk/config.json,
# a copy of FILE or, without one, standard input.
sandbox_config() {
  mkdir -p "$1/.config/vantadesk"
  if [ $# -ge 2 ]; then
    cp "$2" "$1/.config/vantadesk/config.json"
  else
    cat >"$1/.config/vantadesk/config.json"
  fi
}

# standin_swappy BIN_DIR SAVE_TO [NOTE]: writes BIN_DIR/swappy, which saves
# what it is sent as SAVE_TO (/dev/null discards it) and then, given NOTE,
# prints NOTE on standard error.
standin_swappy() {
  mkdir -p "$1"
  {
    if [ $# -lt 3 ]; then
      # cat in the script's place: one process, as a pipe into cat would be.
      printf '#!/bin/sh\nexec cat > %s\n' "$(sandbox_quote "$2")"
    else
      printf '#!/bin/sh\ncat > %s\n' "$(sandbox_quote "$2")"
      printf 'echo %s >&2\n' "$(sandbox_quote "$3")"
    fi
  } >"$1/swappy"
  chmod +x "$1/swappy"
}

# sandbox_quote WORD: WORD in single quotes, for /bin/sh.
sandbox_quote() {
  local q="'\\''"
  printf "'%s'" "${1//\'/$q}"
}
