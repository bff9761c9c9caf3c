#pragma once

// The SHA-256 of bytes as lower-case hex, computed in one call: the reference the tests hold the
// launcher's streamed digests against.

#include <openssl/evp.h>

#include <string>
#include <string_view>

namespace kelmora::test {

inline std::string sha256_hex(std::string_view bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < size; ++i) {
        constexpr char digits[] = "0123456789abcdef";
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 0x0F];
    }
    return hex;
}

} // namespace kelmora::test
