# Sourced by every script that runs our Windows programs under Wine
# (scripts/test-windows, scripts/bench, scripts/package, scripts/wine-prefix,
# tests/windows/window-scenarios, tests/windows/wine-run): the environment
# Wine runs in, a virtual display of our own, and stopping what we started.
# A prefix itself is made and checked by scripts/wine-prefix; this file only
# sets up around it.
#
#   wine_env [PREFIX]     exports WINEPREFIX (when given), WINEDEBUG=-all and
#                         WINEDLLOVERRIDES without Mono and Gecko (the prefix
#                         would otherwise ask to download them), unless set
#   wine_session DIR [PREFIX [--no-server]]
#                         xvfb_start DIR, then wine_env PREFIX and
#                         scripts/wine-prefix make [--no-server] PREFIX
#                         (default DIR/prefix), its messages in
#                         DIR/wine-prefix.log
#   wine_stop PREFIX      stops that prefix's server only (any other Wine goes on)
#   xvfb_start DIR [SCREEN]
#                         starts an Xvfb of our own (default screen
#                         1024x768x24, its log DIR/xvfb.log), exports its
#                         DISPLAY, unsets WAYLAND_DISPLAY; a prefix's server
#                         must have the display from its start to show
#                         windows later, so call this first
#   xvfb_stop             stops the Xvfb xvfb_start started
#
# Everything Wine runs writes into files, never a pipe: Wine's background
# processes inherit standard output and error and would keep a pipe open.

wine_scripts=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
xvfb_pid=

wine_env() {
  if [ $# -gt 0 ]; then export WINEPREFIX=$1; fi
  export WINEDEBUG=${WINEDEBUG:--all}
  export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
}

xvfb_start() {
  local dir=$1 screen=${2:-1024x768x24} display_fd
  mkdir -p "$dir"
  # Xvfb picks a free display number and writes it once it is ready.
  : >"$dir/display"
  exec {display_fd}>"$dir/display"
  Xvfb -displayfd "$display_fd" -screen 0 "$screen" -nolisten tcp </dev/null >"$dir/xvfb.log" 2>&1 &
  xvfb_pid=$!
  exec {display_fd}>&-
  for _ in $(seq 200); do
    [ -s "$dir/display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.05
  done
  if [ ! -s "$dir/display" ]; then
    echo "Xvfb did not start:" >&2
    cat "$dir/xvfb.log" >&2
    return 1
  fi
  DISPLAY=:$(head -n 1 "$dir/display")
  export DISPLAY
  unset WAYLAND_DISPLAY
}

wine_session() {
  local dir=$1 prefix=${2:-$1/prefix}
  xvfb_start "$dir" || return 1
  wine_env "$prefix"
  # A prefix that never maps a COM number to this machine's own lines, with one server for every program.
  if ! "$wine_scripts/wine-prefix" make "${@:3}" "$prefix" 2>"$dir/wine-prefix.log"; then
    cat "$dir/wine-prefix.log" >&2
    echo "no Wine prefix in $prefix" >&2
    return 1
  fi
}

wine_stop() {
  [ -d "$1" ] || return 0
  WINEPREFIX=$1 wineserver -k 2>/dev/null || true
  WINEPREFIX=$1 wineserver -w 2>/dev/null || true
}

xvfb_stop() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=
  fi
}
