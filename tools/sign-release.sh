#!/bin/sh
# Signs a launcher release: writes FILE.sig, the statement of the release's version and the file's
# SHA-256 followed by the Ed25519 signature over that statement, which the launcher checks with
# the public key it is built with (KELMORA_RELEASE_SIGNING_KEY).
#   tools/sign-release.sh KEY.pem FILE VERSION
# Needs only OpenSSL. Make a key pair once and keep KEY.pem secret:
#   openssl genpkey -algorithm ed25519 -out KEY.pem
#   openssl pkey -in KEY.pem -pubout -outform DER | tail -c 32 | base64   # the public key setting
set -eu
if [ $# -ne 3 ]; then
    echo "usage: $0 KEY.pem FILE VERSION" >&2
    exit 2
fi
key=$1
file=$2
version=$3
case $version in
'' | *[!0-9.]*)
    echo "$0: the version must be dot-separated numbers, such as 2.0.1" >&2
    exit 2
    ;;
esac
digest=$(openssl dgst -sha256 -r "$file" | cut -d ' ' -f 1)
statement=$(mktemp)
trap 'rm -f "$statement"' EXIT
printf 'kelmora-launcher-release\nversion: %s\nsha256: %s\n' "$version" "$digest" >"$statement"
signature=$(openssl pkeyutl -sign -inkey "$key" -rawin -in "$statement" | base64 | tr -d '\n')
{
    cat "$statement"
    printf 'signature: %s\n' "$signature"
} >"$file.sig.tmp"
mv -f "$file.sig.tmp" "$file.sig"
echo "Wrote $file.sig"
