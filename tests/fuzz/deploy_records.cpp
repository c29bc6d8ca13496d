// The deployment service's answers: any text the parser accepts goes through every record
// reader without harm, whatever its shape.
#include "core/json_reader.h"
#include "deploy/records.h"
#include "fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velto;
    auto parsed = parse_json_text(fuzz::as_text(data, size));
    if (!parsed) return 0;
    const nlohmann::json& value = *parsed;
    (void)read_prepare_response(value);
    (void)read_build_id(value);
    (void)read_build_status_answer(value);
    (void)start_answer_error(value);
    (void)read_project_info(value);
    if (auto status = read_sandbox_status(value)) (void)launch_phase_text(status->reason);
    auto summary = read_deployment_summary(value);
    (void)deployment_row(summary);
    (void)deployments_table(value);
    (void)read_log_entries(value);
    return 0;
}
