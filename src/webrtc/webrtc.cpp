#include "webrtc/webrtc.h"

namespace velto {

Result<void> run_create_code(const CreateCode& /*args*/) {
    return error("`velto webrtc create-code` is not available yet");
}

Result<void> run_create_client_token(const CreateClientToken& /*args*/) {
    return error("`velto webrtc create-client-token` is not available yet");
}

Result<void> run_widget(const Widget& /*args*/) {
    return error("`velto widget` is not available yet");
}

}  // namespace velto
