#!/usr/bin/env bash
# Installs what the project needs that is missing.
source "$(dirname "$0")/common.sh"
ensure_packages
ensure_npm
