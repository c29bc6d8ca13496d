#include "cli_schema/cli_schema.h"

namespace velto {

Result<void> run_export_cli_schema() {
    return error("`velto export-cli-schema` is not available yet");
}

}  // namespace velto
