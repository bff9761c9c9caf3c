#pragma once

// Signs launcher releases in tests the way tools/sign-release.sh does: an Ed25519 key made at test
// time, the statement of version, asset name and SHA-256, and its signature line.

#include "support/sha256.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kelmora::test {

class ReleaseKey
{
public:
    ReleaseKey()
    {
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
            EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), &EVP_PKEY_CTX_free);
        EVP_PKEY* key = nullptr;
        if (!context || EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_keygen(context.get(), &key) != 1) {
            throw std::runtime_error("could not make an Ed25519 key");
        }
        key_.reset(key);
    }

    // The public key as the signing-key setting takes it: base64 of the raw 32 bytes.
    std::string public_key_base64() const
    {
        unsigned char raw[32];
        std::size_t length = sizeof raw;
        EVP_PKEY_get_raw_public_key(key_.get(), raw, &length);
        return base64(std::string_view(reinterpret_cast<const char*>(raw), length));
    }

    // The statement "kelmora-launcher-release\nversion: ...\nasset: ...\nsha256: ...\n" for the
    // file's bytes published as `asset`.
    static std::string statement(std::string_view file_bytes, std::string_view version, std::string_view asset)
    {
        return "kelmora-launcher-release\nversion: " + std::string(version) + "\nasset: " + std::string(asset) +
               "\nsha256: " + sha256_hex(file_bytes) + "\n";
    }

    // The base64 signature of any bytes.
    std::string signature_base64(std::string_view message) const
    {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        unsigned char signature[64];
        std::size_t length = sizeof signature;
        if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
            EVP_DigestSign(context.get(), signature, &length, reinterpret_cast<const unsigned char*>(message.data()),
                           message.size()) != 1) {
            throw std::runtime_error("could not sign");
        }
        return base64(std::string_view(reinterpret_cast<const char*>(signature), length));
    }

    // A whole signature file for the file's bytes published as `asset`.
    std::string signature_file(std::string_view file_bytes, std::string_view version, std::string_view asset) const
    {
        return with_signature(statement(file_bytes, version, asset));
    }

    // A statement followed by its signature line.
    std::string with_signature(const std::string& statement_text) const
    {
        return statement_text + "signature: " + signature_base64(statement_text) + "\n";
    }

    // The private key in PEM, for the command-line signing script.
    std::string private_key_pem() const
    {
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
        PEM_write_bio_PrivateKey(bio.get(), key_.get(), nullptr, nullptr, 0, nullptr, nullptr);
        char* data = nullptr;
        const long length = BIO_get_mem_data(bio.get(), &data);
        return std::string(data, static_cast<std::size_t>(length));
    }

    static std::string base64(std::string_view bytes)
    {
        std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
        const int length =
            EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
        text.resize(static_cast<std::size_t>(length));
        return text;
    }

private:
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_{nullptr, &EVP_PKEY_free};
};

} // namespace kelmora::test
