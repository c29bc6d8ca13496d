#include "conversations/conversations.h"

namespace velto {

Result<void> run_conversations(const ConversationsCommand& /*command*/) {
    return error("`velto conversations` is not available yet");
}

}  // namespace velto
