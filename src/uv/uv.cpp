#include "uv/uv.h"

namespace velto {

Result<std::string> ensure_uv() { return error("uv is not available yet"); }

Result<void> run_uv_sync(const std::filesystem::path& /*project_dir*/) {
    return error("uv is not available yet");
}

Result<void> run_uv(const std::vector<std::string>& /*args*/) {
    return error("uv is not available yet");
}

}  // namespace velto
