/*
 * Sends HTTP requests through libcurl, reached through a loaded CurlApi table, and gathers each
 * answer in memory or streams it to a file descriptor. perform configures one easy handle from an
 * HttpRequest and registers callbacks that all share one Collect record: on_header resets status,
 * headers and body at each status line, on_body sends bytes to memory or to an FdSink, and
 * on_new_socket and on_prereq mark that a new answer is awaited. It then runs libcurl's own
 * redirect following, or perform_within_origin for secret bodies, and returns an HttpExchange that
 * tells a failure before an answer's head from one while its body came in. The public wrappers
 * differ in how they set up Collect, and the file-writing ones must flush the sink's last pending
 * bytes after perform returns.
 */
#include "http/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <memory>

#include "http/curl_api.h"
#include "platform/fd_io.h"
#include "platform/file_sync.h"

namespace velto {
namespace {

// Serves both as CURLOPT_MAXREDIRS and as the hop bound in perform_within_origin, so both paths
// follow at most ten redirects and refuse the eleventh.
constexpr long kMaxRedirects = 10;
// Used only by fetch_url_response.
constexpr long kDefaultTimeoutSeconds = 30;
// Larger reads for bodies streamed to a file: fewer callbacks and writes per megabyte.
constexpr long kFileBufferBytes = 256L * 1024;
// libcurl hands a body over in pieces of at most CURL_MAX_WRITE_SIZE (16 KiB): gathered into
// writes of this size, the system calls cost less than the copy. Larger writes measured slower
// (the buffer no longer stays in the cache).
constexpr std::size_t kFileWriteBytes = std::size_t{256} * 1024;
// How much is written between asking the system to start putting it on disk: the final fsync
// then waits only for the last few megabytes instead of the whole file.
constexpr std::uint64_t kWritebackStepBytes = 8 << 20;

// Holds the cleanup function taken from the loaded CurlApi, so a handle is released through the
// same table that created it.
struct EasyDeleter {
    decltype(&::curl_easy_cleanup) cleanup;
    void operator()(CURL* handle) const { cleanup(handle); }
};
struct SlistDeleter {
    decltype(&::curl_slist_free_all) free_all;
    void operator()(curl_slist* list) const { free_all(list); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// Casting to unsigned char first keeps std::tolower defined for bytes above 127.
std::string lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Only the stored names are lowered, so `name` must be given in lower case: has_header(h,
// "Accept") never matches.
bool has_header(const HeaderList& headers, std::string_view name) {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& h) { return lower(h.first) == name; });
}

// A body appended to a descriptor in writes of kFileWriteBytes: an open one, or a file it
// creates (or empties) itself once open() is first called.
class FdSink {
  public:
    // Reserved for one full write plus one more piece of at most CURL_MAX_WRITE_SIZE, since put()
    // writes as soon as that threshold is reached.
    explicit FdSink(int fd) : fd_(fd) { pending_.reserve(kFileWriteBytes + CURL_MAX_WRITE_SIZE); }
    // Starts with no descriptor; the path is kept by pointer, so `dest` must outlive the sink, and
    // nothing is created before open().
    explicit FdSink(const std::filesystem::path& dest) : FdSink(-1) { dest_ = &dest; }
    // Makes the destination afresh unless that is done. False when that failed.
    bool open() {
        // True at once when a descriptor already exists, so calling this for every body piece
        // creates the file only on the first call.
        if (fd_ >= 0 || !dest_) return true;
        auto opened = platform::recreate_file(*dest_);
        if (!opened) {
            error_ = opened.error_text();
            return false;
        }
        // owned_ closes the created file along with the sink; fd_ is the raw number every write
        // uses.
        owned_ = std::move(*opened);
        fd_ = owned_.get();
        return true;
    }
    bool put(std::string_view data) {
        pending_.append(data);
        // Short-circuits: flush() runs only once pending_ reaches kFileWriteBytes, e.g. after
        // sixteen 16 KiB pieces.
        return pending_.size() < kFileWriteBytes || flush();
    }
    // Writes what is pending. False when the write failed.
    bool flush() {
        // pending_ is cleared and counted in unsynced_ even when the write fails; error_ keeps the
        // system's text for the caller.
        auto written = platform::write_fd(fd_, pending_);
        if (!written) error_ = written.error_text();
        unsynced_ += pending_.size();
        pending_.clear();
        // Writeback starts after each 8 MiB of successful writes, i.e. every 32 writes of 256 KiB.
        if (written && unsynced_ >= kWritebackStepBytes) {
            platform::start_writeback(fd_);
            unsynced_ = 0;
        }
        return written.ok();
    }
    // The system's description of the last failure to open or write.
    const std::string& error_text() const { return error_; }

  private:
    int fd_;
    // Set only by the path constructor; null for a descriptor supplied by the caller.
    const std::filesystem::path* dest_ = nullptr;
    platform::UniqueFd owned_;  // a destination opened here
    std::string pending_;
    std::uint64_t unsynced_ = 0;  // written since writeback was last started
    std::string error_;
};

// The one record every callback receives as its user pointer; perform copies the request's bounds
// into it, and the public wrappers set sink, on_progress and file_for_2xx_only before perform
// runs.
struct Collect {
    std::string body;  // the body held in memory
    std::size_t max_body = kMaxAnswerBytes;
    std::uint64_t max_file = kNoFileBound;
    FdSink* sink = nullptr;          // a body written to a file; opened at its first byte
    bool file_for_2xx_only = false;  // other answers' bodies are held in `body`
    // Bytes accepted by the sink, including those still pending in it.
    std::uint64_t file_bytes = 0;
    bool file_failed = false;
    // Always set together with file_failed, so open_failed must be checked first to tell creation
    // from writing.
    bool open_failed = false;
    bool too_large = false;
    // Kept so failure_text can name whichever of max_body or max_file was exceeded.
    std::uint64_t too_large_bound = 0;  // the bound that was passed
    bool in_body = false;               // the head of the answer being received is complete
    long status = 0;                    // of the answer being received
    HeaderList headers;
    const std::function<void(std::uint64_t, std::uint64_t)>* on_progress = nullptr;
};

// Uses the status of the answer being received: with file_for_2xx_only, a 302's body lands in
// `body`, is cleared at the next status line, and the following 200's body goes to the sink.
bool writes_to_file(const Collect& c) {
    return c.sink && (!c.file_for_2xx_only || (c.status >= 200 && c.status <= 299));
}

// Any return other than n makes libcurl abort the transfer with CURLE_WRITE_ERROR; the flags set
// here then explain why.
size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* c = static_cast<Collect*>(user);
    size_t n = size * count;
    c->in_body = true;
    if (writes_to_file(*c)) {
        // Compares against the room left instead of adding, so no sum can overflow even with
        // kNoFileBound: with max_file 100 and 90 written, a 16-byte piece fails while a 10-byte
        // one fits exactly.
        if (n > c->max_file - c->file_bytes) {
            c->too_large = true;
            c->too_large_bound = c->max_file;
            return 0;
        }
        // Opening at the first byte bound for the file means an answer that sends none to the file
        // never creates it.
        if (!c->sink->open()) {
            c->open_failed = c->file_failed = true;
            return 0;  // aborts the transfer
        }
        if (!c->sink->put(std::string_view(data, n))) {
            c->file_failed = true;
            return 0;
        }
        c->file_bytes += n;
    } else {
        // The same room check for the memory bound; `body` never exceeds max_body.
        if (n > c->max_body - c->body.size()) {
            c->too_large = true;
            c->too_large_bound = c->max_body;
            return 0;
        }
        c->body.append(data, n);
    }
    return n;
}

// "HTTP/1.1 404 Not Found" -> 404; 0 when the line has no status.
long status_of_line(std::string_view line) {
    // Reads at most three digits after the first space: "HTTP/2 200" gives 200, while a non-digit
    // among them gives 0.
    auto space = line.find(' ');
    if (space == std::string_view::npos) return 0;
    long status = 0;
    for (std::size_t i = space + 1; i < line.size() && i < space + 4; ++i) {
        if (line[i] < '0' || line[i] > '9') return 0;
        status = status * 10 + (line[i] - '0');
    }
    return status;
}

// libcurl passes one header line per call, line ending included, which the loop below strips.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* c = static_cast<Collect*>(user);
    size_t n = size * count;
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    // Each response of a redirect chain starts with its status line; keep the last one's.
    if (line.substr(0, 5) == "HTTP/") {
        // Clearing headers and body at every status line keeps a redirect's or an interim answer's
        // headers and body out of the final answer.
        c->headers.clear();
        c->body.clear();
        c->status = status_of_line(line);
        c->in_body = false;
    } else if (line.empty()) {
        // An interim answer (100 Continue, 103 Early Hints) is followed by the real one: only
        // a final status starts the answer's body.
        if (c->status >= 200) c->in_body = true;
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
        // Only leading blanks are trimmed from the value; lines with no colon that are neither
        // status lines nor blank are ignored.
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        // Names are lowered so lookups can compare against lower-case names.
        c->headers.emplace_back(lower(line.substr(0, colon)), std::string(value));
    }
    // Returning the full length tells libcurl the line was accepted.
    return n;
}

// A redirect's next hop opens a connection (a new one, or a reused one just before its request
// goes out): a new answer is awaited.
int on_new_socket(void* user, curl_socket_t, curlsocktype) {
    static_cast<Collect*>(user)->in_body = false;
    return CURL_SOCKOPT_OK;
}
// Runs just before each request goes out, on reused connections too, so every redirect hop clears
// in_body even when no new socket opens.
int on_prereq(void* user, char*, char*, int, int) {
    static_cast<Collect*>(user)->in_body = false;
    return CURL_PREREQFUNC_OK;
}

// The failures that can end a transfer while an answer's body comes in.
bool body_failure(CURLcode rc) {
    // perform counts a failure as a body failure only when one of these codes coincides with
    // in_body; CURLE_WRITE_ERROR is what on_body's refusals produce.
    switch (rc) {
        case CURLE_PARTIAL_FILE:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_RECV_ERROR:
        case CURLE_BAD_CONTENT_ENCODING:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_WRITE_ERROR:
            return true;
        default:
            return false;
    }
}

// Negative counts become 0, and a total libcurl does not know arrives as 0; returning 0 lets the
// transfer go on.
int on_xfer(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t) {
    auto* c = static_cast<Collect*>(user);
    // Checks both the pointer and the std::function, since http_download always passes a pointer
    // that may hold an empty function.
    if (c->on_progress && *c->on_progress) {
        (*c->on_progress)(static_cast<std::uint64_t>(dlnow < 0 ? 0 : dlnow),
                          static_cast<std::uint64_t>(dltotal < 0 ? 0 : dltotal));
    }
    return 0;
}

// The parts of a URL that name its origin; nullopt when it does not parse.
struct UrlParts {
    std::string scheme;
    std::string host;
    std::string port;
};

std::optional<UrlParts> url_parts(const CurlApi& api, const std::string& url) {
    CURLU* u = api.url();
    if (!u) return std::nullopt;
    std::optional<UrlParts> out;
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    // CURLU_DEFAULT_PORT fills in the scheme's default port, so an address without a port and the
    // same one with ":443" under https compare equal.
    if (api.url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        api.url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        api.url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        api.url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK && scheme && host &&
        port) {
        out = UrlParts{lower(scheme), lower(host), port};
    }
    // Runs on success and failure alike, so every string obtained and the URL handle are released
    // before returning.
    api.free(scheme);
    api.free(host);
    api.free(port);
    api.url_cleanup(u);
    return out;
}

bool is_loopback_url(const CurlApi& api, const std::string& url) {
    auto parts = url_parts(api, url);
    if (!parts) return false;
    const std::string& h = parts->host;
    return h == "localhost" || h == "[::1]" || h.rfind("127.", 0) == 0;
}

// Scheme and host are already lower case from url_parts; ports are compared as text.
bool same_origin(const UrlParts& a, const UrlParts& b) {
    return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

using Clock = std::chrono::steady_clock;

// errbuf points at perform's stack array, so a Transfer must not outlive that call.
struct Transfer {
    const CurlApi& api;
    CURL* h;
    char* errbuf;
};

// The text of a failed transfer.
std::string failure_text(const Transfer& t, CURLcode rc, const Collect& collect) {
    // Checked before libcurl's text, which for a refused piece would only report a write error.
    if (collect.too_large)
        return "answer too large (more than " + describe_limit(collect.too_large_bound) + ")";
    if (collect.file_failed) return "failed writing the downloaded file";
    // Prefers the detailed error buffer and falls back to the generic text for the code when
    // libcurl left it empty.
    std::string text = t.errbuf[0] ? std::string(t.errbuf) : std::string(t.api.easy_strerror(rc));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// Moves the headers out of collect, so it is called at most once per perform; the URL is the last
// hop's, or the request URL when libcurl gives none.
HttpResponse head_of(const Transfer& t, const std::string& url, Collect& collect) {
    HttpResponse resp;
    t.api.easy_getinfo(t.h, CURLINFO_RESPONSE_CODE, &resp.status);
    char* effective = nullptr;
    t.api.easy_getinfo(t.h, CURLINFO_EFFECTIVE_URL, &effective);
    resp.url = effective ? effective : url;
    resp.headers = std::move(collect.headers);
    return resp;
}

// A POST-like request turns into a GET on 303, and on 301/302 after a POST, as browsers do.
bool redirect_becomes_get(long status, const std::string& method) {
    // POST after 302 becomes GET while PUT stays PUT; PUT after 303 becomes GET but HEAD stays
    // HEAD; 307 and 308 never change the method.
    return (status == 303 && method != "HEAD") ||
           ((status == 301 || status == 302) && method == "POST");
}

// Follows redirects by hand, only within the request's own origin, for requests whose body
// must never reach another party. One deadline holds for the whole chain.
CURLcode perform_within_origin(const Transfer& t, const HttpRequest& req, std::string url,
                               Collect& collect, std::string& refusal) {
    // When the request URL itself does not parse, own is empty and any redirect is refused.
    auto own = url_parts(t.api, url);
    const bool timed = req.timeout_seconds > 0;
    const auto deadline = Clock::now() + std::chrono::seconds(timed ? req.timeout_seconds : 0);
    std::string method = req.method;
    for (long hops = 0;; ++hops) {
        if (timed) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            // Each hop gets what remains of the single deadline: with a 30 s limit and a first hop
            // of 12.4 s, the second runs with a 17,600 ms timeout.
            if (left.count() <= 0) return CURLE_OPERATION_TIMEDOUT;
            t.api.easy_setopt(t.h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
        }
        // FOLLOWLOCATION is off on this path, so each perform stops at a 3xx and
        // CURLINFO_REDIRECT_URL names where it would lead.
        CURLcode rc = t.api.easy_perform(t.h);
        if (rc != CURLE_OK) return rc;
        long status = 0;
        char* next = nullptr;
        t.api.easy_getinfo(t.h, CURLINFO_RESPONSE_CODE, &status);
        t.api.easy_getinfo(t.h, CURLINFO_REDIRECT_URL, &next);
        // A non-3xx answer, or a 3xx without a target, ends the chain as success.
        if (status < 300 || status > 399 || !next) return CURLE_OK;
        // hops counts redirects already followed, so this refuses the eleventh.
        if (hops == kMaxRedirects) {
            refusal = "Maximum (" + std::to_string(kMaxRedirects) + ") redirects followed";
            return CURLE_TOO_MANY_REDIRECTS;
        }
        std::string target = next;
        auto parts = url_parts(t.api, target);
        // The refusal text names only scheme, host and port, never the target's path or query; the
        // error code merely carries the refusal, and perform reports the text instead.
        if (!own || !parts || !same_origin(*own, *parts)) {
            refusal = "refused to follow a redirect to another origin (" +
                      (parts ? parts->scheme + "://" + parts->host + ":" + parts->port
                             : std::string("an unreadable address")) +
                      ")";
            return CURLE_TOO_MANY_REDIRECTS;
        }
        if (redirect_becomes_get(status, method)) {
            method = "GET";
            // Dropping the custom verb and switching to GET also stops libcurl from resending the
            // body.
            t.api.easy_setopt(t.h, CURLOPT_CUSTOMREQUEST, static_cast<char*>(nullptr));
            t.api.easy_setopt(t.h, CURLOPT_HTTPGET, 1L);
        }
        url = std::move(target);
        t.api.easy_setopt(t.h, CURLOPT_URL, url.c_str());
        // The next answer's status line starts its body and headers afresh; the headers are
        // dropped here too, so a hop that times out before its answer reports none.
        collect.headers.clear();
        // Cleared so a later hop's failure does not report an earlier hop's message.
        t.errbuf[0] = '\0';
    }
}

// A request body read from a file as libcurl asks for it; seeks come with redirects.
struct FileBodyCursor {
    int fd = -1;
    std::uint64_t size = 0;
    // Next offset to read; reads are positional, so a seek only has to move this.
    std::uint64_t pos = 0;
};

size_t on_file_body_read(char* data, size_t size, size_t count, void* user) {
    auto* c = static_cast<FileBodyCursor*>(user);
    // Capped at what remains of the body; at the end this is 0, and returning 0 tells libcurl the
    // body is complete.
    std::uint64_t want = std::min<std::uint64_t>(size * count, c->size - c->pos);
    auto got = platform::read_at(c->fd, data, static_cast<std::size_t>(want), c->pos);
    if (!got) return CURL_READFUNC_ABORT;
    // A short read advances only by what arrived; libcurl asks again for the rest.
    c->pos += *got;
    return *got;
}

int on_file_body_seek(void* user, curl_off_t offset, int origin) {
    auto* c = static_cast<FileBodyCursor*>(user);
    // Only absolute seeks within [0, size] are honoured, such as the rewind to 0 libcurl performs
    // to resend the body after a redirect.
    if (origin != SEEK_SET || offset < 0 || static_cast<std::uint64_t>(offset) > c->size)
        return CURL_SEEKFUNC_CANTSEEK;
    c->pos = static_cast<std::uint64_t>(offset);
    return CURL_SEEKFUNC_OK;
}

HttpExchange perform(const HttpRequest& req, Collect& collect) {
    auto loaded = load_curl_api();
    // Returns the library-loading error with no head.
    if (!loaded) return HttpExchange{loaded.error(), false, {}};
    const CurlApi& api = *loaded;
    Easy easy(api.easy_init(), EasyDeleter{api.easy_cleanup});
    if (!easy) return HttpExchange{error("failed to initialise the HTTP client"), false, {}};
    CURL* h = easy.get();
    char errbuf[CURL_ERROR_SIZE] = {0};
    std::string url = url_with_query(req);
    collect.max_body = req.max_body_bytes;
    collect.max_file = req.max_file_bytes;
    // Lives on perform's stack; its address is handed to libcurl and stays valid through the
    // transfer.
    FileBodyCursor file_body;
    if (req.body_file) file_body = FileBodyCursor{req.body_file->fd, req.body_file->size, 0};

    api.easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    api.easy_setopt(h, CURLOPT_URL, url.c_str());
    // Keeps libcurl from using signals for its timeouts, which matters when several threads make
    // requests.
    api.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // Traffic to this machine (the sign-in listener's peer, the local on-device server) never
    // goes through a proxy from the environment.
    if (is_loopback_url(api, url)) api.easy_setopt(h, CURLOPT_PROXY, "");
    // Limits both the first request and every redirect target to http and https.
    api.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    api.easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // With a secret body, libcurl follows nothing and perform_within_origin follows by hand.
    api.easy_setopt(h, CURLOPT_FOLLOWLOCATION, req.secret_body ? 0L : 1L);
    api.easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
    // libcurl drops a custom authorization header when a redirect leaves the original host,
    // port or scheme, as long as CURLOPT_UNRESTRICTED_AUTH stays off (it is never set here).
    api.easy_setopt(h, CURLOPT_UNRESTRICTED_AUTH, 0L);
    // A negative limit is clamped to 0, which libcurl reads as no whole-request limit.
    api.easy_setopt(h, CURLOPT_TIMEOUT, req.timeout_seconds < 0 ? 0L : req.timeout_seconds);
    if (req.timeout_seconds <= 0) {
        // Long transfers have no whole-request limit; one that stalls still ends.
        api.easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, req.stall_floor.bytes_per_second);
        api.easy_setopt(h, CURLOPT_LOW_SPEED_TIME, req.stall_floor.seconds);
        api.easy_setopt(h, CURLOPT_CONNECTTIMEOUT, req.stall_floor.seconds);
    }
    // The larger receive buffer is requested only when a sink will take the body.
    if (collect.sink) api.easy_setopt(h, CURLOPT_BUFFERSIZE, kFileBufferBytes);
    api.easy_setopt(h, CURLOPT_VERBOSE, 0L);

    const std::string& method = req.method;
    if (method == "GET") {
        api.easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
        // HEAD is expressed as a request for no body, which libcurl sends with the HEAD verb.
        api.easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
        if (method != "POST") api.easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
        if (req.body_file) {
            // The size comes from the cursor, and the read and seek callbacks share it.
            api.easy_setopt(h, CURLOPT_UPLOAD, 1L);
            api.easy_setopt(h, CURLOPT_READFUNCTION, on_file_body_read);
            api.easy_setopt(h, CURLOPT_READDATA, &file_body);
            api.easy_setopt(h, CURLOPT_SEEKFUNCTION, on_file_body_seek);
            api.easy_setopt(h, CURLOPT_SEEKDATA, &file_body);
            api.easy_setopt(h, CURLOPT_INFILESIZE_LARGE,
                            static_cast<curl_off_t>(req.body_file->size));
        } else if (req.body || method != "DELETE") {
            // Points into the request, which outlives the transfer.
            const char* data = req.body ? req.body->data() : "";
            // Reached when there is a body, or for any method but DELETE without one: a bodiless
            // PUT sends zero bytes, a bodiless DELETE sends none. The size is set explicitly so
            // libcurl does not use strlen and a body containing NUL bytes goes out whole.
            auto size = static_cast<curl_off_t>(req.body ? req.body->size() : 0);
            api.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, size);
            api.easy_setopt(h, CURLOPT_POSTFIELDS, data);
        }
    }

    curl_slist* raw = nullptr;
    // On failure raw keeps the list built so far, which the Slist below then frees.
    auto add = [&](const std::string& line) -> bool {
        curl_slist* next = api.slist_append(raw, line.c_str());
        if (!next) return false;
        raw = next;
        return true;
    };
    // An empty Expect header stops libcurl from asking for 100 Continue before sending a body.
    bool headers_ok = add("Expect:");
    // The default is added only when the caller gave none; the lookup needs the lower-case names
    // HttpRequest asks for.
    if (!has_header(req.headers, "accept")) headers_ok = headers_ok && add("accept: */*");
    // libcurl would otherwise label every body as a form.
    if (!has_header(req.headers, "content-type")) headers_ok = headers_ok && add("Content-Type:");
    for (const auto& [name, value] : req.headers) {
        // Once an append fails, the remaining headers are skipped and the request ends below.
        if (!headers_ok) break;
        // CR or LF in a name or value, or a colon in a name, rejects the request; the list is
        // freed by hand because the Slist does not own it yet.
        if (name.find_first_of("\r\n:") != std::string::npos ||
            value.find_first_of("\r\n") != std::string::npos) {
            api.slist_free_all(raw);
            return HttpExchange{error("builder error: invalid header"), false, {}};
        }
        // "name;" sends a header with an empty value ("name:" would remove it).
        headers_ok = add(value.empty() ? name + ";" : name + ": " + value);
    }
    // libcurl uses the list throughout the transfer, so it stays owned here until perform returns.
    Slist header_list(raw, SlistDeleter{api.slist_free_all});
    if (!headers_ok) return HttpExchange{error("failed to build the request headers"), false, {}};
    api.easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());

    // Every callback gets the same Collect, which is how headers, body and progress reach one
    // place.
    api.easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    api.easy_setopt(h, CURLOPT_WRITEDATA, &collect);
    api.easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    api.easy_setopt(h, CURLOPT_HEADERDATA, &collect);
    api.easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, on_new_socket);
    api.easy_setopt(h, CURLOPT_SOCKOPTDATA, &collect);
    api.easy_setopt(h, CURLOPT_PREREQFUNCTION, on_prereq);
    api.easy_setopt(h, CURLOPT_PREREQDATA, &collect);
    if (collect.on_progress) {
        // Progress reporting is off in libcurl by default and is enabled only when a callback is
        // supplied.
        api.easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        api.easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_xfer);
        api.easy_setopt(h, CURLOPT_XFERINFODATA, &collect);
    }

    Transfer t{api, h, errbuf};
    std::string refusal;
    CURLcode rc = req.secret_body ? perform_within_origin(t, req, url, collect, refusal)
                                  : api.easy_perform(h);
    if (rc != CURLE_OK) {
        if (!refusal.empty()) return HttpExchange{error("{}", refusal), false, {}};
        // Example: a 200's head arrives and the connection drops, giving CURLE_PARTIAL_FILE with
        // in_body set, so the head is returned with body_failed; a connect timeout leaves in_body
        // false and fails plainly.
        bool in_body = collect.in_body && (body_failure(rc) || collect.too_large);
        auto failure = error("{}", failure_text(t, rc, collect));
        if (!in_body) return HttpExchange{std::move(failure), false, {}};
        return HttpExchange{std::move(failure), true, head_of(t, url, collect)};
    }
    HttpResponse resp = head_of(t, url, collect);
    // Empty when the body went to a sink.
    resp.body = std::move(collect.body);
    return HttpExchange{std::move(resp), false, {}};
}

// Characters kept as they are in form encoding; space and everything else are handled by
// form_urlencode.
bool form_safe(unsigned char c) {
    return std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_';
}

// nullptr for any code without a listed phrase.
const char* reason_phrase(long status) {
    switch (status) {
        case 100:
            return "Continue";
        case 101:
            return "Switching Protocols";
        case 102:
            return "Processing";
        case 103:
            return "Early Hints";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 203:
            return "Non Authoritative Information";
        case 204:
            return "No Content";
        case 205:
            return "Reset Content";
        case 206:
            return "Partial Content";
        case 207:
            return "Multi-Status";
        case 208:
            return "Already Reported";
        case 226:
            return "IM Used";
        case 300:
            return "Multiple Choices";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 305:
            return "Use Proxy";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 402:
            return "Payment Required";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 406:
            return "Not Acceptable";
        case 407:
            return "Proxy Authentication Required";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 411:
            return "Length Required";
        case 412:
            return "Precondition Failed";
        case 413:
            return "Payload Too Large";
        case 414:
            return "URI Too Long";
        case 415:
            return "Unsupported Media Type";
        case 416:
            return "Range Not Satisfiable";
        case 417:
            return "Expectation Failed";
        case 418:
            return "I'm a teapot";
        case 421:
            return "Misdirected Request";
        case 422:
            return "Unprocessable Entity";
        case 423:
            return "Locked";
        case 424:
            return "Failed Dependency";
        case 426:
            return "Upgrade Required";
        case 428:
            return "Precondition Required";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 451:
            return "Unavailable For Legal Reasons";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        case 505:
            return "HTTP Version Not Supported";
        case 506:
            return "Variant Also Negotiates";
        case 507:
            return "Insufficient Storage";
        case 508:
            return "Loop Detected";
        case 510:
            return "Not Extended";
        case 511:
            return "Network Authentication Required";
        default:
            return nullptr;
    }
}

}  // namespace

void set_json_body(HttpRequest& req, std::string json_text) {
    // Appends without checking for an existing content-type; its presence keeps perform from
    // adding the empty Content-Type that would drop libcurl's form default.
    req.headers.emplace_back("content-type", "application/json");
    req.body = std::move(json_text);
}

// Example: {"a b", "x&y"} gives "a+b=x%26y"; an empty list gives an empty string.
std::string form_urlencode(const HeaderList& pairs) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    auto encode = [](std::string& out, std::string_view text) {
        for (char ch : text) {
            auto c = static_cast<unsigned char>(ch);
            if (form_safe(c)) {
                out += ch;
            } else if (c == ' ') {
                out += '+';
            } else {
                out += '%';
                // High nibble then low nibble in upper case, so the byte 0xC3 becomes "%C3".
                out += kHex[c >> 4];
                out += kHex[c & 15];
            }
        }
    };
    std::string out;
    for (const auto& [name, value] : pairs) {
        if (!out.empty()) out += '&';
        encode(out, name);
        out += '=';
        encode(out, value);
    }
    return out;
}

void set_form_body(HttpRequest& req, const HeaderList& pairs) {
    req.headers.emplace_back("content-type", "application/x-www-form-urlencoded");
    req.body = form_urlencode(pairs);
}

// Unlike form_urlencode, space becomes "%20", '~' is kept and '*' is encoded.
std::string url_encode_component(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string url_with_query(const HttpRequest& req) {
    if (req.query.empty()) return req.url;
    std::string url = req.url;
    std::string fragment;
    if (auto hash = url.find('#'); hash != std::string::npos) {
        fragment = url.substr(hash);
        url.erase(hash);
    }
    auto q = url.find('?');
    if (q == std::string::npos) {
        url += '?';
    } else if (q + 1 != url.size() && url.back() != '&') {
        url += '&';
    }
    return url + form_urlencode(req.query) + fragment;
}

// A default Collect: body in memory, no sink, no progress.
HttpExchange http_exchange(const HttpRequest& req) {
    Collect collect;
    return perform(req, collect);
}

// Keeps only the result, dropping body_failed and the head.
Result<HttpResponse> http_send(const HttpRequest& req) {
    return http_exchange(req).response;
}

FileExchange http_exchange_to_file(const HttpRequest& req, int fd) {
    // Wraps the caller's descriptor, which the sink neither owns nor closes; open() succeeds at
    // once for it.
    FdSink sink(fd);
    Collect collect;
    collect.sink = &sink;
    collect.file_for_2xx_only = true;
    // body_bytes already counts bytes still pending in the sink, which the flush below writes.
    FileExchange out{perform(req, collect), collect.file_bytes, collect.file_failed};
    // The last partial chunk, under kFileWriteBytes, is written only when the exchange succeeded.
    if (out.exchange.response && !sink.flush()) {
        out.exchange.response = error("failed writing the downloaded file");
        out.file_failed = true;
    }
    return out;
}

FileDownload http_download(const HttpRequest& req, const std::filesystem::path& dest,
                           const std::function<void(std::uint64_t, std::uint64_t)>& on_progress) {
    // The file is created only when a 2xx body byte arrives, or at the open() below for an empty
    // 2xx body.
    FdSink sink(dest);
    Collect collect;
    collect.sink = &sink;
    collect.on_progress = &on_progress;
    collect.file_for_2xx_only = true;
    HttpExchange exchange = perform(req, collect);
    const auto failed = [&](DownloadFailure where) {
        return FileDownload{error("{}", sink.error_text()), where};
    };
    // Checked before file_failed, which is set alongside open_failed.
    if (collect.open_failed) return failed(DownloadFailure::Create);
    if (collect.file_failed) return failed(DownloadFailure::Write);
    const auto successful = [](long status) { return status >= 200 && status <= 299; };
    if (!exchange.response) {
        // No head arrived at all.
        if (!exchange.body_failed) return {std::move(exchange.response), DownloadFailure::Request};
        // Another answer's body is dropped anyway: its status is what counts.
        if (!successful(exchange.head.status)) return {std::move(exchange.head)};
        // What came before the break is written too.
        if (!sink.flush()) return failed(DownloadFailure::Write);
        // Reached after the pending bytes were flushed, so the file holds everything received
        // before the break.
        return {std::move(exchange.response), DownloadFailure::Body};
    }
    // A successful answer with an empty body still makes its (empty) file.
    if (successful(exchange.response->status) && !sink.open())
        return failed(DownloadFailure::Create);
    // Writes the last partial chunk; for an answer that never reached the file, nothing is
    // pending.
    if (!sink.flush()) return failed(DownloadFailure::Write);
    return {std::move(exchange.response)};
}

std::string describe_limit(std::uint64_t bytes) {
    constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
    constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
    if (bytes == 0) return "0 bytes";
    // GiB is tried first, so 2 << 30 reads "2 GiB" rather than "2048 MiB"; 1536 reads "1536
    // bytes".
    if (bytes % kGiB == 0) return std::to_string(bytes / kGiB) + " GiB";
    if (bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
    return std::to_string(bytes) + " bytes";
}

std::string status_with_reason(long status) {
    const char* phrase = reason_phrase(status);
    // Example: 299 gives "299 <unknown status code>".
    return std::to_string(status) + " " + (phrase ? phrase : "<unknown status code>");
}

// Uses the default GET with no headers; any status is returned as a successful response.
Result<HttpResponse> fetch_url_response(const std::string& url) {
    HttpRequest req;
    req.url = url;
    req.timeout_seconds = kDefaultTimeoutSeconds;
    return http_send(req);
}

Result<std::string> fetch_url(const std::string& url) {
    VELTO_TRY_ASSIGN(resp, fetch_url_response(url));
    return std::move(resp.body);
}

Result<std::string> fetch_url_string(const std::string& url) {
    VELTO_TRY_ASSIGN(body, fetch_url(url));
    return utf8_lossy(body);
}

std::string html_escape(std::string_view text) {
    std::string out;
    // The input size is only a lower bound: each escaped character adds four or five more bytes,
    // e.g. "a<b" becomes "a&lt;b".
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace velto
