#pragma once

#include "cli/commands.h"
#include "core/result.h"

namespace velto {

Result<void> run_conversations(const ConversationsCommand& /*command*/);

}  // namespace velto
