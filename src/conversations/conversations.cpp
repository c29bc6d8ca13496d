#include "conversations/conversations.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <variant>

#include "api/api.h"
#include "core/json_reader.h"
#include "core/utf8.h"
#include "platform/fd_io.h"
#include "platform/fs.h"
#include "ui/output.h"
#include "ui/style.h"

namespace velto {
namespace {

using nlohmann::json;

std::string conversation_path(const std::string& call_id, std::string_view tail = {}) {
    return "/v1/conversations/" + path_segment(call_id) + std::string(tail);
}

Result<json> get_json(const std::string& path, const HeaderList& query = {}) {
    VELTO_TRY_ASSIGN(ctx, build_api_context());
    HttpRequest req = build_get_request(ctx, path);
    req.query = query;
    return send_request(req);
}

}  // namespace

Result<void> run_conversations_list(const List& args) {
    if (args.limit == 0 || args.limit > 100) {
        return error("--limit must be between 1 and 100, got " + std::to_string(args.limit));
    }
    HeaderList query = {{"limit", std::to_string(args.limit)}};
    auto add = [&](const char* key, const std::optional<std::string>& value) {
        if (value) query.emplace_back(key, *value);
    };
    add("after", args.after);
    add("direction", args.direction);
    add("from_number", args.from);
    add("to_number", args.to);
    add("date_from", args.date_from);
    add("date_to", args.date_to);
    VELTO_TRY_ASSIGN(answer, get_json("/v1/conversations", query));

    const json* list = json_member(answer, "conversations");
    if (list == nullptr || !list->is_array()) {
        return error("Unexpected response: missing 'conversations' array");
    }
    if (list->empty()) {
        print_out(style::dim("No conversations found") + "\n");
        return success();
    }
    Table table;
    table.header = TableRow{{"DATE", CellStyle::DarkGrey},     {"DIRECTION", CellStyle::DarkGrey},
                            {"FROM", CellStyle::DarkGrey},     {"TO", CellStyle::DarkGrey},
                            {"DURATION", CellStyle::DarkGrey}, {"CALL ID", CellStyle::DarkGrey}};
    for (const json& c : *list) {
        std::string direction = shown_text_or(c, "direction", "-");
        CellStyle direction_style = direction == "outbound"  ? CellStyle::Magenta
                                    : direction == "inbound" ? CellStyle::Cyan
                                                             : CellStyle::Plain;
        table.rows.push_back({
            {short_timestamp(shown_text_or(c, "ts", "-"))},
            {direction, direction_style},
            {format_phone(shown_text_or(c, "from_number", ""))},
            {format_phone(shown_text_or(c, "to_number", ""))},
            {format_duration(json_member(c, "duration_sec")), CellStyle::Plain, true},
            {shown_text_or(c, "call_id", "-"), CellStyle::DarkGrey},
        });
    }
    std::fflush(stdout);
    print_table(table);
    if (auto cursor = shown_text_member(answer, "next_cursor")) {
        print_out("\n  " + style::dim("More results available \u2014 pass --after " + *cursor) +
                  "\n");
    }
    return success();
}

Result<void> run_conversations_get(const Get& args) {
    VELTO_TRY_ASSIGN(c, get_json(conversation_path(args.call_id)));
    auto line = [](std::string_view label, const std::string& value) {
        print_out("  " + style::dim(label) + " " + value + "\n");
    };
    std::string call_id = shown_text_or(c, "call_id", "-");
    line("Call ID:", call_id);
    line("Date:", short_timestamp(shown_text_or(c, "ts", "-")));
    line("Direction:", shown_text_or(c, "direction", "-"));
    line("From:", style::cyan(format_phone(shown_text_or(c, "from_number", ""))));
    line("To:", style::cyan(format_phone(shown_text_or(c, "to_number", ""))));
    line("Duration:", format_duration(json_member(c, "duration_sec")));
    if (auto reason = shown_text_member(c, "termination_reason")) line("Termination:", *reason);
    if (auto campaign = shown_text_member(c, "campaign_id")) line("Campaign:", *campaign);
    print_out("\n  " +
              style::dim("Run `velto conversations transcript " + call_id + "` for transcript") +
              "\n");
    return success();
}

Result<void> run_conversations_transcript(const Transcript& args) {
    VELTO_TRY_ASSIGN(entries, get_json(conversation_path(args.call_id, "/transcript")));
    if (!entries.is_array()) return error("Unexpected response: transcript is not an array");
    if (entries.empty()) {
        print_out(style::dim("No transcript available yet.") + "\n");
        return success();
    }
    for (const json& e : entries) {
        print_out("  " + style::dim(format_offset(json_member(e, "offset_ms"))) + " " +
                  format_speaker(shown_text_or(e, "speaker", "?")) + " " +
                  terminal_safe_lines(text_member(e, "text").value_or("")) + "\n");
    }
    return success();
}

Result<void> run_conversations_recording(const Recording& args, const RecordingLimits& limits) {
    const std::string dest = args.output ? *args.output : args.call_id + ".wav";
    auto write_failure = [&](const std::string& why) {
        return error("Failed to write " + dest + ": " + why);
    };
    VELTO_TRY_ASSIGN(ctx, build_api_context());
    // The bytes go to a file beside the destination and are moved into place only when the
    // whole recording has arrived: an existing file is never replaced by a partial one. A
    // device, a FIFO or standard output (-o /dev/stdout) gets them as they come.
    auto made = platform::SaveFile::open(dest, 0666, platform::FileAccess::Plain,
                                         platform::NonRegular::WriteInto);
    if (!made) return write_failure(made.error_text());
    platform::SaveFile out = std::move(*made);

    HttpRequest req = build_get_request(ctx, conversation_path(args.call_id, "/recording"));
    // A recording may take longer than any fixed limit; a stalled one still ends, and so does
    // one past what a WAV file can hold.
    req.timeout_seconds = 0;
    req.stall_floor = limits.stall_floor;
    req.max_file_bytes = limits.max_bytes;
    FileExchange sent = http_exchange_to_file(req, out.fd());
    if (sent.file_failed) return write_failure(sent.exchange.response.error_text());
    HttpExchange& exchange = sent.exchange;
    // An error answer whose body breaks off counts as one with an empty body.
    const HttpResponse* answer = exchange.response ? &*exchange.response : nullptr;
    if (!answer && exchange.body_failed) answer = &exchange.head;
    if (!answer) return error("Request failed: " + exchange.response.error_text());
    if (answer->status == 401) {
        return error("Unauthorized. Run " + fmt_login_command() + " to re-authenticate.");
    }
    if (answer->status < 200 || answer->status > 299) {
        return error(status_with_reason(answer->status) + " from " + answer->url + ": " +
                     terminal_safe_lines(answer->body));
    }
    if (!exchange.response) {
        return error("Failed to read recording bytes: " + exchange.response.error_text());
    }
    if (auto moved = out.commit(); !moved) return write_failure(moved.error_text());
    const std::string saved = "  " + style::dim("Saved:") + " " + style::green(dest) + " (" +
                              std::to_string(sent.body_bytes) + " bytes)\n";
    // Behind the recording on standard output the line would end up inside the audio.
    if (platform::is_standard_output(out.fd())) {
        print_err(saved);
    } else {
        print_out(saved);
    }
    return success();
}

Result<void> run_conversations(const ConversationsCommand& command) {
    return std::visit(
        [](const auto& args) -> Result<void> {
            using T = std::decay_t<decltype(args)>;
            // An empty call id would address the conversation list itself.
            if constexpr (requires { args.call_id; }) {
                if (args.call_id.empty()) return error("call id must not be empty");
            }
            if constexpr (std::is_same_v<T, List>) return run_conversations_list(args);
            if constexpr (std::is_same_v<T, Get>) return run_conversations_get(args);
            if constexpr (std::is_same_v<T, Transcript>) return run_conversations_transcript(args);
            if constexpr (std::is_same_v<T, Recording>) return run_conversations_recording(args);
        },
        command);
}

}  // namespace velto
