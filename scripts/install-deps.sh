#!/usr/bin/env bash
# Installs the Debian/Ubuntu packages that building, testing, benchmarking and packaging Quorvel
# need (help2man writes the manual pages, dpkg-dev and file work out the package's dependencies;
# the install checks use shared-mime-info and libglib2.0-bin's gio for the desktop's view of the
# installation, appstream for the metadata and lintian for the package; bash-completion, fish and
# zsh run the tests of quorvel-cli's completion), where they are missing.
# Runs apt-get as root, or through sudo.
set -euo pipefail

packages=(
  cmake make g++ clang pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev zlib1g-dev libisal-dev
  help2man man-db groff-base desktop-file-utils dpkg-dev file
  shared-mime-info libglib2.0-bin appstream lintian
  coreutils rhash hashdeep
  bash-completion fish zsh
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
if [ "$(id -u)" -ne 0 ]; then as_root=(sudo); fi
echo "Installing: ${missing[*]}"
"${as_root[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
