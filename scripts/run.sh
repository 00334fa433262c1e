#!/usr/bin/env bash
# Sets up and builds everything, then starts the reader on the sample book, or on the book
# named on the command line.
caller_dir="$PWD"
source "$(dirname "$0")/common.sh"
"$ROOT/scripts/build.sh"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display to show the reader on; to run it on a virtual one: xvfb-run -a -s \"-screen 0 1280x1024x24\" scripts/run.sh${*:+ $*}" >&2
  exit 1
fi
if [ $# -eq 0 ]; then
  set -- "$ROOT/build/samples/demo.kvb"
fi
# The scripts work from the top of the tree; a book named relative to where we were started
# is found from there.
args=()
for a in "$@"; do
  case "$a" in
    /*) args+=("$a") ;;
    *) args+=("$caller_dir/$a") ;;
  esac
done
exec "$ROOT/build/bin/korvella-reader" "${args[@]}"
