#!/usr/bin/env bash
# Makes the development release-signing key beside the development CA: the Ed25519 private key
# release-signing.pem (PKCS#8 PEM), which the local release service signs with, and the base64 of
# its raw public key, release-signing.pub.b64, which the development program pins. Lives in the
# build folder only; never committed.
set -euo pipefail
dir=$1
mkdir -p "$dir"
cd "$dir"
openssl genpkey -algorithm ed25519 -out release-signing.pem.new 2>/dev/null
# The DER public key ends with the 32 raw bytes.
openssl pkey -in release-signing.pem.new -pubout -outform DER 2>/dev/null | tail -c 32 |
  base64 -w0 > release-signing.pub.b64
mv release-signing.pem.new release-signing.pem
