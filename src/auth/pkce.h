// Proof key for the authorization-code grant (S256) and the anti-forgery state.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace velto {

struct PkceSecrets {
    std::string verifier;   // 64 random bytes, base64url without padding (86 characters)
    std::string challenge;  // SHA-256 of the verifier, base64url without padding (43)
    std::string state;      // another 64 random bytes (86 characters)
};

std::string base64url_no_pad(std::string_view bytes);
std::string pkce_challenge(std::string_view verifier);
// Error when the system's random source fails.
Result<PkceSecrets> make_pkce_secrets();

}  // namespace velto
