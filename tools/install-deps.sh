#!/usr/bin/env bash
# Installs the Debian packages Kestrova needs that are not installed yet.
# Idempotent: when everything is present it changes nothing and calls no apt-get.
# Usage: tools/install-deps.sh [extra packages...]
set -euo pipefail

# The one list of packages the project builds and tests with.
packages=(
  g++
  cmake
  ninja-build
  pkg-config
  ccache
  libgtest-dev
  libgmock-dev
  libbenchmark-dev
  libfmt-dev
  liblz4-dev
  libzstd-dev
  libxxhash-dev
  lz4
  libspdlog-dev
  ca-certificates
  git
  libicu-dev
  libavformat-dev
  libavcodec-dev
  libswscale-dev
  libswresample-dev
  libavutil-dev
  ffmpeg
  fonts-liberation2
  libass-dev
  qt6-base-dev
  qt6-declarative-dev
  qt6-declarative-dev-tools
  qt6-svg-dev
  qt6-image-formats-plugins
  qt6-multimedia-dev
  qt6-webengine-dev
  qt6-qpa-plugins
  qml6-module-qt-labs-folderlistmodel
  qml6-module-qtqml
  qml6-module-qtqml-models
  qml6-module-qtqml-workerscript
  qml6-module-qtquick
  qml6-module-qtquick-controls
  qml6-module-qtquick-dialogs
  qml6-module-qtquick-templates
  qml6-module-qtquick-layouts
  qml6-module-qtquick-window
  qml6-module-qttest
  fonts-dejavu-core
  libcurl4-openssl-dev
  libasio-dev
  libcpp-httplib-dev
  libssl-dev
  libsodium-dev
  libsecret-1-dev
  xdg-utils
  zlib1g-dev
  libarchive-dev
  iproute2
  # Review links: browsers receive the cut over a WebRTC data channel, signalled over
  # a WebSocket.
  gstreamer1.0-plugins-bad
  gstreamer1.0-nice
  libgstreamer1.0-dev
  libgstreamer-plugins-base1.0-dev
  libgstreamer-plugins-bad1.0-dev
  qt6-websockets-dev
  iptables
  # The preview's sound check plays through a private sound server's null sink.
  pulseaudio
  pulseaudio-utils
  # The installed folder's test checks its desktop entry and AppStream file.
  desktop-file-utils
  appstream
)
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  if [ "$status" != "installed" ]; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  echo "install-deps: these packages are missing and neither root nor sudo is available:" >&2
  echo "  ${missing[*]}" >&2
  echo "install them (apt-get install ${missing[*]}) and run again." >&2
  exit 1
fi

echo "install-deps: installing ${missing[*]}"
"${as_root[@]}" apt-get update
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
