#!/bin/bash
# Runs the backend test on a private Xvfb display with openbox, unless a
# display is already given in SHELL_TEST_DISPLAY.
set -euo pipefail
binary="$1"; shift
[ -x "$binary" ] || { echo "run_backend_test: no test binary at $binary" >&2; exit 1; }
"$(dirname "$0")/../../scripts/setup" --check || { echo "run_backend_test: programs are missing (see above)" >&2; exit 1; }

home=$(mktemp -d)
cleanup() {
  [ -n "${wm:-}" ] && kill "$wm" 2>/dev/null || true
  [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null || true
  # The session bus may have started the document portal, which mounts itself in the runtime folder.
  if mountpoint -q "$home/run/doc" 2>/dev/null; then fusermount3 -u -z "$home/run/doc" || true; fi
  rm -rf "$home"
}
trap cleanup EXIT

if [ -n "${SHELL_TEST_DISPLAY:-}" ]; then
  export DISPLAY="$SHELL_TEST_DISPLAY"
else
  number=$(( 90 + RANDOM % 400 ))
  while [ -e "/tmp/.X11-unix/X$number" ] || [ -e "/tmp/.X$number-lock" ]; do number=$((number + 1)); done
  echo "run_backend_test: starting Xvfb :$number"
  Xvfb ":$number" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  export DISPLAY=":$number"
  for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.05; done
  xdpyinfo >/dev/null 2>&1 || { echo "run_backend_test: Xvfb did not come up" >&2; exit 1; }
  openbox >/dev/null 2>&1 &
  wm=$!
  # Windows mapped before the window manager runs are placed differently.
  for _ in $(seq 200); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break; sleep 0.05; done
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' || { echo "run_backend_test: openbox did not come up" >&2; exit 1; }
fi

export HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache"
export XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
echo "run_backend_test: running $binary on $DISPLAY"
dbus-run-session -- "$binary" "$@"
