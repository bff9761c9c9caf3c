#!/bin/sh
# Signs a launcher release: writes FILE.sig, the statement of the release's version, the name the
# file is published under (ASSET, by default FILE's own name) and the file's SHA-256, followed by
# the Ed25519 signature over that statement, which the launcher checks with the public key it is
# built with (KELMORA_RELEASE_SIGNING_KEY). VERSION is the release's tag without its "v".
#   tools/sign-release.sh KEY.pem FILE VERSION [ASSET]
# Needs only OpenSSL. Make a key pair once and keep KEY.pem secret:
#   openssl genpkey -algorithm ed25519 -out KEY.pem
#   openssl pkey -in KEY.pem -pubout -outform DER | tail -c 32 | base64   # the public key setting
set -eu
if [ $# -ne 3 ] && [ $# -ne 4 ]; then
    echo "usage: $0 KEY.pem FILE VERSION [ASSET]" >&2
    exit 2
fi
key=$1
file=$2
version=$3
asset=${4:-$(basename "$file")}
case $version in
'' | *[!0-9.]*)
    echo "$0: the version must be dot-separated numbers, such as 2.0.1" >&2
    exit 2
    ;;
esac
case $asset in
'' | */* | *[[:cntrl:]]*)
    echo "$0: the asset must be a file name, as the release lists it" >&2
    exit 2
    ;;
esac
digest=$(openssl dgst -sha256 -r "$file" | cut -d ' ' -f 1)
statement=$(mktemp)
trap 'rm -f "$statement"' EXIT
printf 'kelmora-launcher-release\nversion: %s\nasset: %s\nsha256: %s\n' "$version" "$asset" "$digest" >"$statement"
signature=$(openssl pkeyutl -sign -inkey "$key" -rawin -in "$statement" | base64 | tr -d '\n')
{
    cat "$statement"
    printf 'signature: %s\n' "$signature"
} >"$file.sig.tmp"
mv -f "$file.sig.tmp" "$file.sig"
echo "Wrote $file.sig"
