#include "conversations/conversations.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <variant>

#include "api/api.h"
#include "core/json_reader.h"
#include "core/text.h"
#include "platform/fd_io.h"
#include "platform/fs.h"
#include "platform/terminal.h"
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
        return error("--limit must be between 1 and 100, got {}", args.limit);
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
        print_out("{}\n", style::dim("No conversations found"));
        return success();
    }
    Table table;
    table.header = TableRow{
        {shown("DATE"), CellStyle::DarkGrey},     {shown("DIRECTION"), CellStyle::DarkGrey},
        {shown("FROM"), CellStyle::DarkGrey},     {shown("TO"), CellStyle::DarkGrey},
        {shown("DURATION"), CellStyle::DarkGrey}, {shown("CALL ID"), CellStyle::DarkGrey}};
    for (const json& c : *list) {
        std::string direction = text_member(c, "direction").value_or("-");
        CellStyle direction_style = direction == "outbound"  ? CellStyle::Magenta
                                    : direction == "inbound" ? CellStyle::Cyan
                                                             : CellStyle::Plain;
        table.rows.push_back({
            {one_line(short_timestamp(text_member(c, "ts").value_or("-")))},
            {one_line(direction), direction_style},
            {one_line(format_phone(text_member(c, "from_number").value_or("")))},
            {one_line(format_phone(text_member(c, "to_number").value_or("")))},
            {one_line(format_duration(json_member(c, "duration_sec"))), CellStyle::Plain, true},
            {one_line(text_member(c, "call_id").value_or("-")), CellStyle::DarkGrey},
        });
    }
    std::fflush(stdout);
    print_table(table);
    if (auto cursor = text_member(answer, "next_cursor")) {
        print_out("\n  {}\n",
                  style::dim(shown("More results available \u2014 pass --after {}", *cursor)));
    }
    return success();
}

Result<void> run_conversations_get(const Get& args) {
    VELTO_TRY_ASSIGN(c, get_json(conversation_path(args.call_id)));
    auto line = [](const Showable& label, const Showable& value) {
        print_out("  {} {}\n", style::dim(label), value.text());
    };
    std::string call_id = text_member(c, "call_id").value_or("-");
    line("Call ID:", call_id);
    line("Date:", short_timestamp(text_member(c, "ts").value_or("-")));
    line("Direction:", text_member(c, "direction").value_or("-"));
    line("From:", style::cyan(format_phone(text_member(c, "from_number").value_or(""))));
    line("To:", style::cyan(format_phone(text_member(c, "to_number").value_or(""))));
    line("Duration:", format_duration(json_member(c, "duration_sec")));
    if (auto reason = text_member(c, "termination_reason")) line("Termination:", *reason);
    if (auto campaign = text_member(c, "campaign_id")) line("Campaign:", *campaign);
    // The service's id as one shell word, so the command does what it says when pasted.
    print_out("\n  {}\n", style::dim(shown("Run `velto conversations transcript {}` for transcript",
                                           shell_quote(call_id))));
    return success();
}

Result<void> run_conversations_transcript(const Transcript& args) {
    VELTO_TRY_ASSIGN(entries, get_json(conversation_path(args.call_id, "/transcript")));
    if (!entries.is_array()) return error("Unexpected response: transcript is not an array");
    if (entries.empty()) {
        print_out("{}\n", style::dim("No transcript available yet."));
        return success();
    }
    for (const json& e : entries) {
        // A transcript entry keeps its lines.
        print_out("  {} {} {}\n", style::dim(format_offset(json_member(e, "offset_ms"))),
                  format_speaker(text_member(e, "speaker").value_or("?")),
                  multi_line(text_member(e, "text").value_or("")));
    }
    return success();
}

Result<void> run_conversations_recording(const Recording& args, const RecordingLimits& limits) {
    const std::string dest = args.output ? *args.output : args.call_id + ".wav";
    auto write_failure = [&](const ErrorMessage& why) {
        return error("Failed to write {}: {}", dest, why);
    };
    // The bytes go to a file beside the destination and are moved into place only when the
    // whole recording has arrived: an existing file is never replaced by a partial one. A
    // device, a FIFO or standard output (-o /dev/stdout) gets them as they come, except a
    // terminal, which would take the audio's bytes for commands. Decided on what the path
    // opened to (a link, /dev/tty, /dev/pts/N, /dev/stdout), before any request is sent.
    auto made = platform::SaveFile::open(dest, 0666, platform::FileAccess::Plain,
                                         platform::NonRegular::WriteInto);
    if (!made) return write_failure(made.error());
    platform::SaveFile out = std::move(*made);
    if (out.writes_into() && platform::is_terminal(out.fd())) {
        return error(
            "Refusing to write audio to a terminal ({}): save it to a file with -o FILE, or "
            "redirect standard output (-o /dev/stdout > FILE)",
            dest);
    }
    VELTO_TRY_ASSIGN(ctx, build_api_context());

    HttpRequest req = build_get_request(ctx, conversation_path(args.call_id, "/recording"));
    // A recording may take longer than any fixed limit; a stalled one still ends, and so does
    // one past what a WAV file can hold.
    req.timeout_seconds = 0;
    req.stall_floor = limits.stall_floor;
    req.max_file_bytes = limits.max_bytes;
    FileExchange sent = http_exchange_to_file(req, out.fd());
    if (sent.file_failed) return write_failure(sent.exchange.response.error());
    HttpExchange& exchange = sent.exchange;
    // An error answer whose body breaks off counts as one with an empty body.
    const HttpResponse* answer = exchange.response ? &*exchange.response : nullptr;
    if (!answer && exchange.body_failed) answer = &exchange.head;
    if (!answer) return error("Request failed: {}", exchange.response.error());
    if (answer->status == 401) {
        return error("Unauthorized. Run {} to re-authenticate.", fmt_login_command());
    }
    if (answer->status < 200 || answer->status > 299) {
        // The whole error body, with its lines.
        return error("{} from {}: {}", status_with_reason(answer->status), answer->url,
                     multi_line(answer->body));
    }
    if (!exchange.response) {
        return error("Failed to read recording bytes: {}", exchange.response.error());
    }
    if (auto moved = out.commit(); !moved) return write_failure(moved.error());
    const Shown saved =
        shown("  {} {} ({} bytes)\n", style::dim("Saved:"), style::green(dest), sent.body_bytes);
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
