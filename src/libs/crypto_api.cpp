/*
 * Opens libcrypto by its versioned name and binds the digest and Base64 entry points into a
 * CryptoApi, returning the error if opening or binding fails. Nothing is cached, so each call
 * opens and binds again.
 */
#include "libs/crypto_api.h"

#include "platform/shared_library.h"

namespace velto {

Result<CryptoApi> load_crypto_api() {
    VELTO_TRY_ASSIGN(lib, platform::open_shared_library("libcrypto.so.3", "libcrypto"));
    CryptoApi api;
    VELTO_TRY(platform::SymbolBinder(lib)
                  .bind("EVP_MD_CTX_new", api.md_ctx_new)
                  .bind("EVP_MD_CTX_free", api.md_ctx_free)
                  .bind("EVP_DigestInit_ex", api.digest_init)
                  .bind("EVP_DigestUpdate", api.digest_update)
                  .bind("EVP_DigestFinal_ex", api.digest_final)
                  .bind("EVP_sha256", api.sha256)
                  .bind("EVP_EncodeBlock", api.encode_block)
                  .result());
    return api;
}

}  // namespace velto
