// The project file, velto.toml and the older .velto: any text reads or fails cleanly, and a
// record read from either form is written and read back unchanged.
#include "fuzz_target.h"
#include "project/project_config.h"

namespace {

void check_round_trip(const velto::Result<velto::ProjectConfig>& config) {
    using namespace velto;
    if (!config) return;
    auto text = serialize_project_config(*config);
    if (!text) return;  // a value the writer refuses is reported, not written
    auto again = parse_project_toml(*text);
    fuzz::check(again.ok(), "a written project file reads back");
    fuzz::check(*again == *config, "a written project file reads back unchanged");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = velto::fuzz::as_text(data, size);
    check_round_trip(velto::parse_project_toml(text));
    check_round_trip(velto::parse_project_json(text));
    return 0;
}
