#!/usr/bin/env bash
# Sets up, builds, and runs the main job.
source "$(dirname "$0")/common.sh"
"$ROOT/scripts/build.sh"
exec "$ROOT/build/bin/korvella-unzip" --help
