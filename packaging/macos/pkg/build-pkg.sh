#!/bin/sh
# Builds the administrators' installer package: the application in /Applications with
# korva-install inside it, and a postinstall that installs Korva for every local account, from a
# bundled package when one is given, else from the release service. Runs on macOS (pkgbuild,
# productbuild and notarytool come with the Xcode command-line tools).
#
# Usage: packaging/macos/pkg/build-pkg.sh [options] APP KORVA_INSTALL VERSION OUTPUT_DIR
#   APP               the built korva-installer.app
#   KORVA_INSTALL     the built korva-install program, put into APP/Contents/MacOS
#   VERSION           the package's version, e.g. 1.0.0
#   OUTPUT_DIR        where Korva-VERSION.pkg is written
# Options:
#   --package RBZ --sha256 DIGEST   bundle this Korva package for an offline installation
#   --sign-app IDENTITY             a "Developer ID Application: …" identity: signs the program
#                                   and then the application with it in place (hardened runtime)
#   --sign IDENTITY                 a "Developer ID Installer: …" identity for the package
#   --notarize PROFILE              notarise and staple with this notarytool keychain profile
set -eu

usage() {
  echo "usage: $0 [--package RBZ --sha256 DIGEST] [--sign-app IDENTITY] [--sign IDENTITY]" \
    "[--notarize PROFILE]" \
    "APP KORVA_INSTALL VERSION OUTPUT_DIR" >&2
  exit 2
}

package=
digest=
identity=
app_identity=
profile=
while [ "$#" -gt 0 ]; do
  case $1 in
    --package) [ "$#" -ge 2 ] || usage; package=$2; shift 2 ;;
    --sha256) [ "$#" -ge 2 ] || usage; digest=$2; shift 2 ;;
    --sign) [ "$#" -ge 2 ] || usage; identity=$2; shift 2 ;;
    --sign-app) [ "$#" -ge 2 ] || usage; app_identity=$2; shift 2 ;;
    --notarize) [ "$#" -ge 2 ] || usage; profile=$2; shift 2 ;;
    --) shift; break ;;
    -*) usage ;;
    *) break ;;
  esac
done
[ "$#" -eq 4 ] || usage
app=$1
program=$2
version=$3
output=$4
here=$(cd "$(dirname "$0")" && pwd)
identifier=com.korva.installer.pkg

if [ ! -d "$app/Contents/MacOS" ]; then
  echo "$0: $app is not an application bundle" >&2
  exit 1
fi
if [ ! -x "$program" ]; then
  echo "$0: $program is not an executable program" >&2
  exit 1
fi
if [ -n "$package" ] || [ -n "$digest" ]; then
  if [ ! -f "$package" ] || [ "$(printf '%s' "$digest" | wc -c)" -ne 64 ]; then
    echo "$0: --package needs an existing file and --sha256 its 64-digit digest" >&2
    exit 2
  fi
  # The digest is checked here once, so that a wrong pair never ships.
  if [ "$(shasum -a 256 "$package" | cut -c1-64)" != "$digest" ]; then
    echo "$0: $package does not have the digest $digest" >&2
    exit 1
  fi
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

# The payload: the application with the command-line program inside it, readable and runnable
# by all. Adding the program changes the bundle, so the bundle is signed after it.
mkdir -p "$work/root/Applications" "$work/scripts"
cp -R "$app" "$work/root/Applications/"
bundle=$work/root/Applications/$(basename "$app")
cp "$program" "$bundle/Contents/MacOS/korva-install"
chmod 0755 "$bundle/Contents/MacOS/korva-install"
if [ -n "$app_identity" ]; then
  # The window's release-query program, built into the bundle beside the window, is signed like
  # the command-line program before the bundle around them.
  for helper in korva-install korva-release-query; do
    if [ -f "$bundle/Contents/MacOS/$helper" ]; then
      codesign --force --timestamp --options runtime --sign "$app_identity" \
        "$bundle/Contents/MacOS/$helper"
    fi
  done
  codesign --force --timestamp --options runtime --sign "$app_identity" "$bundle"
  codesign --verify --strict "$bundle"
fi
cp "$here/scripts/postinstall" "$work/scripts/postinstall"
chmod 0755 "$work/scripts/postinstall"
if [ -n "$package" ]; then
  cp "$package" "$work/scripts/korva.rbz"
  printf '%s\n' "$digest" >"$work/scripts/korva.rbz.sha256"
fi

pkgbuild --root "$work/root" --scripts "$work/scripts" --identifier "$identifier" \
  --version "$version" --install-location / --ownership recommended \
  "$work/korva-component.pkg"

mkdir -p "$output"
product=$output/Korva-$version.pkg
if [ -n "$identity" ]; then
  productbuild --package "$work/korva-component.pkg" --sign "$identity" "$product"
else
  productbuild --package "$work/korva-component.pkg" "$product"
fi
if [ -n "$profile" ]; then
  xcrun notarytool submit "$product" --keychain-profile "$profile" --wait
  xcrun stapler staple "$product"
fi
echo "$product"
