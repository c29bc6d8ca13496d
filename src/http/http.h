// One small HTTP layer over libcurl. Every request: 30 s total limit, at most 10 redirects,
// `accept: */*`, no user-agent, http/https only, credentials never forwarded to another host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "core/utf8.h"

namespace velto {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The bound of an answer held in memory (JSON answers, small downloads).
inline constexpr std::size_t kMaxAnswerBytes = std::size_t{64} << 20;
// The bound of a program binary downloaded whole (self-upgrade).
inline constexpr std::size_t kMaxBinaryDownloadBytes = std::size_t{512} << 20;

// No bound on a body saved to a file.
inline constexpr std::uint64_t kNoFileBound = ~std::uint64_t{0};

// A transfer without a whole-request limit (a recording, a bundle upload, a runtime download)
// ends when, on average, fewer than `bytes_per_second` move for `seconds` (libcurl's low-speed
// rule). A brief slow spell does not end it; a stall or a trickle does. No real transfer falls
// under the default.
struct StallFloor {
    long bytes_per_second = 1024;
    long seconds = 60;
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;     // may already carry a query string
    HeaderList headers;  // names in lower case
    HeaderList query;    // appended percent-encoded, in order
    std::optional<std::string> body;
    // A body read from an open file instead (from offset 0, `size` bytes), for uploads too
    // large to hold in memory. The descriptor stays the caller's.
    struct FileBody {
        int fd = -1;
        std::uint64_t size = 0;
    };
    std::optional<FileBody> body_file;
    // Header names whose values are secrets: never shown in any diagnostic text.
    std::vector<std::string> sensitive_headers;
    long timeout_seconds = 30;  // 0: no total limit (long transfers, see StallFloor)
    StallFloor stall_floor;
    // An answer's body held in memory ends the request with "answer too large" past this.
    std::size_t max_body_bytes = kMaxAnswerBytes;
    // The same for a body saved to a file; exactly this many bytes are still taken.
    std::uint64_t max_file_bytes = kNoFileBound;
    // The body carries a secret (a token, a code): redirects are followed only within the
    // request's own origin, and one to another origin is a transport failure.
    bool secret_body = false;
};

struct HttpResponse {
    long status = 0;
    std::string url;  // the final URL after redirects
    HeaderList headers;
    std::string body;
};

// Request helpers.
void set_json_body(HttpRequest& req, std::string json_text);    // content-type application/json
void set_form_body(HttpRequest& req, const HeaderList& pairs);  // x-www-form-urlencoded, in order
std::string url_encode_component(std::string_view text);
std::string url_with_query(const HttpRequest& req);

// Sends the request. The error is the transport failure's description only (the caller adds
// its own prefix such as "Request failed: {}").
Result<HttpResponse> http_send(const HttpRequest& req);

// http_send, telling apart a failure after the answer's head had come in: its body could not
// be read (cut short, too large, or the time limit ran out while it came). `head` then holds
// that answer's status, URL and headers.
struct HttpExchange {
    Result<HttpResponse> response;
    bool body_failed = false;
    HttpResponse head;
};
HttpExchange http_exchange(const HttpRequest& req);

// http_exchange for a body saved to a file: the body of a 2xx answer is appended to the open
// descriptor `fd` (never held in memory), any other answer's body is held in the response as
// usual. `body_bytes` counts what was written to the file.
struct FileExchange {
    HttpExchange exchange;
    std::uint64_t body_bytes = 0;
    bool file_failed = false;  // writing the file failed (the exchange then failed too)
};
FileExchange http_exchange_to_file(const HttpRequest& req, int fd);

// Where a download to a file stopped.
enum class DownloadFailure {
    None,
    Request,  // no answer came (the transport's description)
    Body,     // a successful answer's body broke off (the transport's description)
    Create,   // the file could not be made (the system's description)
    Write,    // the file could not be written (the system's description)
};
struct FileDownload {
    Result<HttpResponse> response;  // the error: the failure's description, see `failure`
    DownloadFailure failure = DownloadFailure::None;
};

// Streams the body of a successful (2xx) answer to `dest`, made afresh once such an answer has
// come in (whatever had that name, a link included, is removed first and never written
// through); any other answer's body is dropped, breaking off or not, and no file is made.
// `on_progress(received, total_or_0)`. The response's body member stays empty.
FileDownload http_download(const HttpRequest& req, const std::filesystem::path& dest,
                           const std::function<void(std::uint64_t, std::uint64_t)>& on_progress);

// "100 bytes", "64 MiB", "4 GiB": a bound as the "answer too large" text names it.
std::string describe_limit(std::uint64_t bytes);

// "404 Not Found"; "<unknown status code>" for a number without a phrase.
std::string status_with_reason(long status);

// A plain GET with the 30-second limit, for unauthenticated downloads: the body bytes, any
// status. Error: the transport failure's description.
Result<std::string> fetch_url(const std::string& url);
// fetch_url with the body as text (invalid UTF-8 replaced by U+FFFD).
Result<std::string> fetch_url_string(const std::string& url);
// The same GET, with the whole response for callers that judge the status themselves.
Result<HttpResponse> fetch_url_response(const std::string& url);

// application/x-www-form-urlencoded, pairs in order (also used for query pairs).
std::string form_urlencode(const HeaderList& pairs);

// &, <, >, " and ' as character references: safe in HTML text and in quoted attributes.
std::string html_escape(std::string_view text);

}  // namespace velto
