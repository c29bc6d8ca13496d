/*
 * Clears the stored sign-in from the local configuration, saves it, and then asks the service to
 * revoke the old refresh token if one was held. The cleared configuration is saved before any
 * network call, so a failed or unreachable revoke still leaves the user signed out.
 */
#include "auth/logout.h"

#include "config/config.h"
#include "http/http.h"
#include "ui/output.h"
#include "ui/style.h"

namespace velto {

Result<void> run_logout() {
    VELTO_TRY_ASSIGN(config, load_cli_config());
    // The token is taken out before the reset so that it is still available for the revoke request
    // below.
    std::optional<std::string> refresh_token = std::move(config.refresh_token);
    config.refresh_token.reset();
    config.access_token.reset();
    config.org_id.reset();
    config.expires_at.reset();
    if (auto saved = save_cli_config(config); !saved) {
        return error("Failed to clear local credentials: {}", saved.error());
    }
    if (refresh_token) {
        // Revocation is best effort: the local session is already gone.
        if (auto base = api_base_url()) {
            HttpRequest req;
            req.method = "POST";
            req.url = *base + "/oauth/revoke";
            set_form_body(req, {{"token", *refresh_token}});
            req.secret_body = true;
            (void)http_send(req);
        }
    }
    print_out("{}\n", style::bold("Logged out."));
    return success();
}

}  // namespace velto
