// libcrypto's entry points for SHA-256 and Base64, taken from the shared library when a digest
// is first needed: relocating the library's tables cost every start-up more than the rest of
// `velto --version` together.
#pragma once

#include <openssl/evp.h>

#include "core/result.h"

namespace velto {

struct CryptoApi {
    decltype(&::EVP_MD_CTX_new) md_ctx_new = nullptr;
    decltype(&::EVP_MD_CTX_free) md_ctx_free = nullptr;
    decltype(&::EVP_DigestInit_ex) digest_init = nullptr;
    decltype(&::EVP_DigestUpdate) digest_update = nullptr;
    decltype(&::EVP_DigestFinal_ex) digest_final = nullptr;
    decltype(&::EVP_sha256) sha256 = nullptr;
    decltype(&::EVP_EncodeBlock) encode_block = nullptr;
};

// Error: "failed to load libcrypto: {}".
Result<CryptoApi> load_crypto_api();

}  // namespace velto
