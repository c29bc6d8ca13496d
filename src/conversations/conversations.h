// Browsing the organisation's calls: list, details, transcript, recording.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "cli/commands.h"
#include "core/result.h"
#include "http/http.h"

namespace velto {

Result<void> run_conversations(const ConversationsCommand& command);
Result<void> run_conversations_list(const List& args);
Result<void> run_conversations_get(const Get& args);
Result<void> run_conversations_transcript(const Transcript& args);
// A WAV file's sizes are 32-bit: a recording past 4 GiB cannot be one.
inline constexpr std::uint64_t kMaxRecordingBytes = std::uint64_t{4} << 30;
// How a recording's transfer ends early (the program's figures; tests pass small ones).
struct RecordingLimits {
    StallFloor stall_floor;
    std::uint64_t max_bytes = kMaxRecordingBytes;
};
Result<void> run_conversations_recording(const Recording& args, const RecordingLimits& limits = {});

// "2026-06-01T14:23:45Z" -> "2026-06-01 14:23".
std::string short_timestamp(std::string_view ts);
// Whole minutes and seconds ("62:05"); an em dash for a missing, negative or non-number value.
std::string format_duration(const nlohmann::json* duration_sec);
// "m:ss" of a transcript offset in milliseconds.
std::string format_offset(const nlohmann::json* offset_ms);
// The speaker padded to six display columns, coloured for AGENT and HUMAN.
Shown format_speaker(std::string_view speaker);

}  // namespace velto
