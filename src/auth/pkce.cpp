#include "auth/pkce.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <vector>

namespace velto {
namespace {

constexpr int kSecretBytes = 64;

Result<std::string> random_secret() {
    unsigned char bytes[kSecretBytes];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        return error("Failed to generate random bytes for the sign-in");
    }
    return base64url_no_pad(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

}  // namespace

std::string base64url_no_pad(std::string_view bytes) {
    std::vector<unsigned char> out(4 * ((bytes.size() + 2) / 3) + 1);
    int n = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                            static_cast<int>(bytes.size()));
    std::string text(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(n));
    while (!text.empty() && text.back() == '=')
        text.pop_back();
    for (auto& c : text) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    return text;
}

std::string pkce_challenge(std::string_view verifier) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    return base64url_no_pad(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

Result<PkceSecrets> make_pkce_secrets() {
    PkceSecrets s;
    VELTO_TRY_ASSIGN(verifier, random_secret());
    VELTO_TRY_ASSIGN(state, random_secret());
    s.verifier = std::move(verifier);
    s.challenge = pkce_challenge(s.verifier);
    s.state = std::move(state);
    return s;
}

}  // namespace velto
