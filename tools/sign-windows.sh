#!/usr/bin/env bash
# Signs Windows programs in place with Debian's osslsigncode (Authenticode, SHA-256), when a
# code-signing certificate is given; without one it signs nothing and succeeds.
#   tools/sign-windows.sh FILE...
# KELMORA_SIGN_CERT           the certificate (PEM or DER), or a PKCS#12 file holding it and its key
# KELMORA_SIGN_KEY            its private key (PEM or DER), unless the certificate is PKCS#12
# KELMORA_SIGN_PASSWORD_FILE  a file whose content is the key's password (never given on the
#                             command line, where other users of the machine could read it)
# KELMORA_SIGN_TIMESTAMP_URL  an RFC 3161 time-stamping service, so that the signature outlives
#                             the certificate (none by default)
set -euo pipefail

if [ -z "${KELMORA_SIGN_CERT:-}" ]; then
    exit 0
fi
if [ $# -eq 0 ]; then
    echo "usage: $0 FILE..." >&2
    exit 2
fi
options=(-h sha256 -n "Kelmora Launcher")
case "$KELMORA_SIGN_CERT" in
*.p12 | *.pfx) options+=(-pkcs12 "$KELMORA_SIGN_CERT") ;;
*) options+=(-certs "$KELMORA_SIGN_CERT" -key "${KELMORA_SIGN_KEY:?KELMORA_SIGN_KEY names no key for the certificate}") ;;
esac
if [ -n "${KELMORA_SIGN_PASSWORD_FILE:-}" ]; then
    options+=(-readpass "$KELMORA_SIGN_PASSWORD_FILE")
fi
if [ -n "${KELMORA_SIGN_TIMESTAMP_URL:-}" ]; then
    options+=(-ts "$KELMORA_SIGN_TIMESTAMP_URL")
fi
for file in "$@"; do
    signed="$file.signed"
    rm -f "$signed"
    # A file signed before (a package made again from the same program) is signed anew.
    if osslsigncode extract-signature -in "$file" -out /dev/null >/dev/null 2>&1; then
        osslsigncode remove-signature -in "$file" -out "$signed.unsigned" >/dev/null
        mv "$signed.unsigned" "$file"
    fi
    osslsigncode sign "${options[@]}" -in "$file" -out "$signed" >/dev/null
    mv "$signed" "$file"
    echo "sign-windows: signed $file"
done
