/*
 * Computes SHA-256 digests through OpenSSL's EVP interface and returns them as lower-case
 * hexadecimal text. Both entry points follow the same order: create a DigestContext, start the
 * digest with digest_begin, feed it bytes, then finish and hex-encode with digest_end. sha256_hex
 * returns an empty string when any OpenSSL step fails. sha256_file_hex reads the file in 64 KiB
 * pieces and reports open, start, update and read failures through Result.
 */
#include "core/sha256.h"

#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <memory>

#include "platform/fs.h"

namespace velto {
namespace {

struct DigestContext {
    // The deleter frees the context when DigestContext leaves scope; EVP_MD_CTX_new may return
    // null, which digest_begin checks before use.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
};

std::string to_hex(const unsigned char* bytes, unsigned len) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(len * 2);
    for (unsigned i = 0; i < len; ++i) {
        // The high nibble comes first, so the byte 0xa5 becomes "a5".
        out.push_back(kDigits[bytes[i] >> 4]);
        out.push_back(kDigits[bytes[i] & 0x0f]);
    }
    return out;
}

bool digest_begin(DigestContext& d) {
    return d.ctx && EVP_DigestInit_ex(d.ctx.get(), EVP_sha256(), nullptr) == 1;
}

std::string digest_end(DigestContext& d) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    if (EVP_DigestFinal_ex(d.ctx.get(), md, &len) != 1) return {};
    return to_hex(md, len);
}

}  // namespace

std::string sha256_hex(std::string_view data) {
    DigestContext d;
    if (!digest_begin(d) || EVP_DigestUpdate(d.ctx.get(), data.data(), data.size()) != 1) return {};
    return digest_end(d);
}

Result<std::string> sha256_file_hex(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // The stream may fail without setting errno, so zero falls back to ENOENT.
    if (!in) return error(platform::os_error_text(errno ? errno : ENOENT));
    DigestContext d;
    if (!digest_begin(d)) return error("could not start a SHA-256 digest");
    std::array<char, 65536> buf{};
    while (in) {
        in.read(buf.data(), buf.size());
        // The last read is usually short and sets failbit, which ends the loop, but gcount still
        // counts those bytes, so they are hashed first.
        auto got = in.gcount();
        if (got > 0 &&
            EVP_DigestUpdate(d.ctx.get(), buf.data(), static_cast<std::size_t>(got)) != 1)
            return error("could not update a SHA-256 digest");
    }
    // Reaching end of file leaves only eof and fail set, so only badbit counts as a read error
    // here.
    if (in.bad()) return error(platform::os_error_text(errno ? errno : EIO));
    return digest_end(d);
}

}  // namespace velto
