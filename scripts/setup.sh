#!/usr/bin/env bash
# Installs everything zav needs to build, test and run on Debian 12. Safe to run again:
# it only calls apt-get or pip when something is missing.
set -euo pipefail

APT_PACKAGES=(
  build-essential pkg-config ccache
  libcairo2-dev libpixman-1-dev libharfbuzz-dev libfreetype-dev libicu-dev libfontconfig-dev
  fonts-roboto-unhinted fonts-noto-core fonts-hack fonts-noto-color-emoji fonts-dejavu-core
  libpugixml-dev zlib1g-dev libpng-dev libjpeg-dev
  libsdl2-dev xvfb x11-utils xdotool libvterm-dev libspdlog-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libglib2.0-dev dbus at-spi2-core
  mesa-vulkan-drivers
  clang-16 libclang-rt-16-dev clang-format-16
)
# wgpu ships the wgpu-native library and headers zav's WebGPU device uses (with lavapipe from
# mesa-vulkan-drivers where there is no GPU); the shader tests also use it as their reference.
# fonttools builds and subsets the colour fonts of the font tests.
PIP_PACKAGES=(scikit-build-core nanobind cmake ninja pytest numpy pillow jeepney "wgpu==0.32.*" mypy fonttools)
PIP_MODULES=(scikit_build_core nanobind cmake ninja pytest numpy PIL jeepney wgpu mypy fontTools)

SUDO=""
if [ "$(id -u)" != 0 ] && command -v sudo >/dev/null; then SUDO=sudo; fi

missing=()
for p in "${APT_PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi

PY=${PYTHON:-python3}
need_pip=0
for m in "${PIP_MODULES[@]}"; do
  if ! "$PY" -c "import $m" >/dev/null 2>&1; then need_pip=1; fi
done
if [ $need_pip = 1 ]; then
  echo "setup: installing Python packages"
  "$PY" -m pip install -q --disable-pip-version-check --root-user-action=ignore "${PIP_PACKAGES[@]}"
fi
