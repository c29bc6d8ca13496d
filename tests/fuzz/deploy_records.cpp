// The deployment service's answers: any text the parser accepts is one value to its end (only
// white space after it) and goes through every record reader without harm, whatever its shape.
#include <string>

#include "core/json_reader.h"
#include "deploy/records.h"
#include "fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velto;
    const auto text = fuzz::as_text(data, size);
    auto parsed = parse_json_document(text);
    if (!parsed) return 0;
    fuzz::check(!parse_json_text(std::string(text) + "x"),
                "nothing but white space follows the value");
    const nlohmann::json& value = parsed->value;
    (void)read_prepare_response(*parsed);
    (void)read_build_id(value);
    (void)read_build_status_answer(value);
    (void)start_answer_error(value);
    (void)read_project_info(*parsed);
    if (auto status = read_sandbox_status(*parsed)) (void)launch_phase_text(status->reason);
    (void)read_status_answer(*parsed);
    auto summary = read_deployment_summary(value);
    (void)deployment_row(summary);
    (void)deployments_table(value);
    (void)read_log_entries(value);
    return 0;
}
