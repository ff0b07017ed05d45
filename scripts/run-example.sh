#!/usr/bin/env bash
# The main job: installs what is missing, builds zav and runs the gallery example, which
# renders headless to gallery.png (or opens its window when a display is available).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
PY=${PYTHON:-python3}
"$PY" examples/gallery.py "$@"
