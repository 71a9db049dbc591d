#!/usr/bin/env bash
# Installs what is needed, builds, and starts the Tarvo window. Arguments go to tarvo.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found (DISPLAY and WAYLAND_DISPLAY are empty): the Tarvo window cannot open here."
  echo "Start it from a desktop session, or under a virtual display: xvfb-run -a build/tarvo"
  exit 1
fi
exec build/tarvo "$@"
