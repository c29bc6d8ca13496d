// SHA-256 digests as 64 lower-case hexadecimal digits.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"
#include "libs/crypto_api.h"

namespace velto {

// One digest fed in pieces.
class Sha256 {
  public:
    // Error: the library could not be loaded, or the digest could not start.
    static Result<Sha256> start();

    void update(const void* data, std::size_t len);
    std::array<unsigned char, 32> finish();
    std::string finish_hex();

  private:
    struct CtxFree {
        decltype(&::EVP_MD_CTX_free) free = nullptr;
        void operator()(EVP_MD_CTX* ctx) const { free(ctx); }
    };
    Sha256(const CryptoApi& api, EVP_MD_CTX* ctx)
        : api_(api), ctx_(ctx, CtxFree{api.md_ctx_free}) {}
    CryptoApi api_;
    std::unique_ptr<EVP_MD_CTX, CtxFree> ctx_;
};

std::string hex_digits(const unsigned char* bytes, std::size_t len);

// Empty when the digest cannot be made (the library failed to load).
std::string sha256_hex(std::string_view data);
// Reads the file in pieces, so large downloads are never held whole. The error is the
// system's description.
Result<std::string> sha256_file_hex(const std::filesystem::path& path);

}  // namespace velto
