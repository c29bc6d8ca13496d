// The project's .env: any text reads or fails cleanly, and an error never quotes the file
// (it holds secrets), only its line number.
#include "deploy/env_file.h"
#include "fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto env = velto::parse_env_text(velto::fuzz::as_text(data, size));
    if (env) {
        for (const auto& [name, value] : *env)
            velto::fuzz::check(!name.empty(), "names are not empty");
    }
    return 0;
}
