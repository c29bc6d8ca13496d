// Browsing the organisation's calls: list, details, transcript, recording.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "cli/commands.h"
#include "core/result.h"

namespace velto {

Result<void> run_conversations(const ConversationsCommand& command);
Result<void> run_conversations_list(const List& args);
Result<void> run_conversations_get(const Get& args);
Result<void> run_conversations_transcript(const Transcript& args);
Result<void> run_conversations_recording(const Recording& args);

// "2026-06-01T14:23:45Z" -> "2026-06-01 14:23".
std::string short_timestamp(std::string_view ts);
// Whole minutes and seconds ("62:05"); an em dash for a missing, negative or non-number value.
std::string format_duration(const nlohmann::json* duration_sec);
// "m:ss" of a transcript offset in milliseconds.
std::string format_offset(const nlohmann::json* offset_ms);
// The speaker padded to six characters, coloured for AGENT and HUMAN.
std::string format_speaker(std::string_view speaker);

}  // namespace velto
