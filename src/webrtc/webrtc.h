#pragma once

#include "cli/commands.h"
#include "core/result.h"

namespace velto {

Result<void> run_create_code(const CreateCode& /*args*/);
Result<void> run_create_client_token(const CreateClientToken& /*args*/);
Result<void> run_widget(const Widget& /*args*/);

}  // namespace velto
