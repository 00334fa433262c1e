#!/usr/bin/env bash
# Sets up and builds everything into build/.
source "$(dirname "$0")/common.sh"
ensure_packages
ensure_npm
configure_and_build "$ROOT/build"
