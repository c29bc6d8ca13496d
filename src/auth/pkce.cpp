/*
 * Builds the PKCE proof key and the anti-forgery state. Each secret is 64 bytes from the platform
 * random source, encoded as base64url without padding. The challenge is the base64url SHA-256
 * digest of the verifier. make_pkce_secrets loads the crypto API first, because the encoding
 * helpers return an empty string when it cannot be loaded.
 */
#include "auth/pkce.h"

#include <vector>

#include "libs/crypto_api.h"
#include "libs/sha256.h"
#include "platform/random.h"

namespace velto {
namespace {

constexpr int kSecretBytes = 64;

Result<std::string> random_secret() {
    unsigned char bytes[kSecretBytes];
    if (!platform::fill_random(bytes, sizeof bytes)) {
        return error("Failed to generate random bytes for the sign-in");
    }
    return base64url_no_pad(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

}  // namespace

std::string base64url_no_pad(std::string_view bytes) {
    auto api = load_crypto_api();
    if (!api) return {};
    // Sizes the buffer for standard base64: 4 characters for each started group of 3 bytes, plus
    // one more byte. For 64 bytes that is 4*22+1 = 89.
    std::vector<unsigned char> out(4 * ((bytes.size() + 2) / 3) + 1);
    int n = api->encode_block(out.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                              static_cast<int>(bytes.size()));
    std::string text(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(n));
    // Dropping the padding and mapping '+' to '-' and '/' to '_' turns standard base64 into
    // base64url. For 64 bytes, the 88 characters lose two '=' and become 86.
    while (!text.empty() && text.back() == '=')
        text.pop_back();
    for (auto& c : text) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    return text;
}

std::string pkce_challenge(std::string_view verifier) {
    auto digest = Sha256::start();
    if (!digest) return {};
    digest->update(verifier.data(), verifier.size());
    const auto md = digest->finish();
    return base64url_no_pad(std::string_view(reinterpret_cast<const char*>(md.data()), md.size()));
}

Result<PkceSecrets> make_pkce_secrets() {
    // Loaded first, so the encodings below cannot fail.
    if (auto api = load_crypto_api(); !api)
        return error("Failed to prepare the sign-in: {}", api.error());
    PkceSecrets s;
    // Verifier and state come from two separate draws, and the challenge is derived only after
    // both have succeeded.
    VELTO_TRY_ASSIGN(verifier, random_secret());
    VELTO_TRY_ASSIGN(state, random_secret());
    s.verifier = std::move(verifier);
    s.challenge = pkce_challenge(s.verifier);
    s.state = std::move(state);
    return s;
}

}  // namespace velto
