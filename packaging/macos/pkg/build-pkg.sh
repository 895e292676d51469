#!/bin/sh
# Builds the administrators' installer package: korva-install in /usr/local/bin, and a
# postinstall that installs Korva for every local account with the release service's current
# version. Runs on macOS (pkgbuild and productbuild come with the Xcode command-line tools).
#
# Usage: packaging/macos/pkg/build-pkg.sh KORVA_INSTALL VERSION OUTPUT_DIR [SIGNING_IDENTITY]
#   KORVA_INSTALL     the built, signed korva-install program (build/release/korva-install)
#   VERSION           the package's version, e.g. 1.0.0
#   OUTPUT_DIR        where Korva-Install-VERSION.pkg is written
#   SIGNING_IDENTITY  a "Developer ID Installer: …" identity; unsigned without it
set -eu

if [ "$#" -lt 3 ] || [ "$#" -gt 4 ]; then
  echo "usage: $0 KORVA_INSTALL VERSION OUTPUT_DIR [SIGNING_IDENTITY]" >&2
  exit 2
fi
program=$1
version=$2
output=$3
identity=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
identifier=com.korva.install-cli

if [ ! -x "$program" ]; then
  echo "$0: $program is not an executable program" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

# The payload: the program alone, owned by root, readable and runnable by all.
mkdir -p "$work/root/usr/local/bin" "$work/scripts"
cp "$program" "$work/root/usr/local/bin/korva-install"
chmod 0755 "$work/root/usr/local/bin/korva-install"
cp "$here/scripts/postinstall" "$work/scripts/postinstall"
chmod 0755 "$work/scripts/postinstall"

pkgbuild --root "$work/root" --scripts "$work/scripts" --identifier "$identifier" \
  --version "$version" --install-location / --ownership recommended \
  "$work/korva-install-component.pkg"

mkdir -p "$output"
product=$output/Korva-Install-$version.pkg
if [ -n "$identity" ]; then
  productbuild --package "$work/korva-install-component.pkg" --sign "$identity" "$product"
else
  productbuild --package "$work/korva-install-component.pkg" "$product"
fi
echo "$product"
