/*
 * Computes SHA-256 through the libcrypto entry points bound at start: start loads them and creates
 * a context, update feeds bytes, and finish or finish_hex ends the digest. The helpers run that
 * sequence over a string, or over a file read in 64 KiB pieces.
 */
#include "libs/sha256.h"

#include "platform/file_reader.h"

namespace velto {

Result<Sha256> Sha256::start() {
    VELTO_TRY_ASSIGN(api, load_crypto_api());
    Sha256 digest(api, api.md_ctx_new());
    // A null context from md_ctx_new and an init that does not return 1 both count as failure;
    // with a null context the deleter is never called.
    if (!digest.ctx_ || api.digest_init(digest.ctx_.get(), api.sha256(), nullptr) != 1)
        return error("could not start a SHA-256 digest");
    return digest;
}

void Sha256::update(const void* data, std::size_t len) {
    api_.digest_update(ctx_.get(), data, len);
}

std::array<unsigned char, 32> Sha256::finish() {
    std::array<unsigned char, 32> out{};
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    // If finalising fails or yields anything other than 32 bytes, the all-zero array is returned.
    if (api_.digest_final(ctx_.get(), md, &len) == 1 && len == out.size()) {
        std::copy(md, md + len, out.begin());
    }
    return out;
}

std::string Sha256::finish_hex() {
    auto md = finish();
    return hex_digits(md.data(), md.size());
}

std::string hex_digits(const unsigned char* bytes, std::size_t len) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(len * 2);
    for (std::size_t i = 0; i < len; ++i) {
        // High nibble first, so the byte 0xa5 becomes "a5".
        out.push_back(kDigits[bytes[i] >> 4]);
        out.push_back(kDigits[bytes[i] & 0x0f]);
    }
    return out;
}

std::string sha256_hex(std::string_view data) {
    auto digest = Sha256::start();
    if (!digest) return {};
    digest->update(data.data(), data.size());
    return digest->finish_hex();
}

Result<std::string> sha256_file_hex(const std::filesystem::path& path) {
    VELTO_TRY_ASSIGN(file, platform::FileReader::open(path));
    VELTO_TRY_ASSIGN(digest, Sha256::start());
    std::array<char, 65536> buf{};
    for (;;) {
        VELTO_TRY_ASSIGN(got, file.read(buf.data(), buf.size()));
        if (got == 0) break;
        digest.update(buf.data(), got);
    }
    return digest.finish_hex();
}

}  // namespace velto
