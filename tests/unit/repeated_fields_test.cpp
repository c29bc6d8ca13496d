// Every answer and file read as a record, given keys twice: a field of the record given twice
// fails as "duplicate field `x`" (also in a record inside a record), a key the reader does not
// read may repeat, and a value passed through keeps the last of two (the parser's rule).
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "api/api.h"
#include "campaigns/calling_windows.h"
#include "config/config.h"
#include "core/json_reader.h"
#include "deploy/records.h"
#include "edge/install.h"
#include "project/project_config.h"
#include "upgrade/install_info.h"
#include "upgrade/self_upgrade.h"

namespace velto {
namespace {

// "ok: {what was read}" or "error: {text}".
using Read = std::function<std::string(std::string_view)>;

// Turns a result into the single line that each case compares. A success becomes "ok: " followed
// by the part of the record picked by shown, and a failure becomes "error: " followed by the
// error's text. This lets one table hold both kinds of outcome.
template <class T>
std::string outcome(const Result<T>& result, const std::function<std::string(const T&)>& shown) {
    return result ? "ok: " + shown(*result) : "error: " + result.error_text();
}

// Parsing comes before reading. The cases that end in ok with repeated keys show that the parser
// accepts a key given twice. So each "duplicate field" error comes from the record reader given as
// read.
template <class T>
Result<T> from_document(std::string_view text,
                        const std::function<Result<T>(const JsonDocument&)>& read) {
    VELTO_TRY_ASSIGN(doc, parse_json_document(text));
    return read(doc);
}

// Shows cache_hit as hit or miss, followed by the upload URL.
const Read prepare = [](std::string_view text) {
    return outcome<PrepareDeployResponse>(
        from_document<PrepareDeployResponse>(
            text, [](const JsonDocument& doc) { return read_prepare_response(doc); }),
        [](const PrepareDeployResponse& r) {
            // value_or("-") marks an absent URL. That is why the case that repeats only unknown
            // keys expects "ok: hit -".
            return std::string(r.cache_hit ? "hit" : "miss") + " " + r.upload_url.value_or("-");
        });
};

// Both required fields are shown. "ok: h b" proves that the repeated unknown key x left them as
// first given.
const Read project_info = [](std::string_view text) {
    return outcome<ProjectInfo>(
        from_document<ProjectInfo>(text,
                                   [](const JsonDocument& doc) { return read_project_info(doc); }),
        [](const ProjectInfo& r) { return r.bundle_hash + " " + r.cloud_build_id; });
};

// Only the state inside the nested status object is shown. The "ok: Running" cases show that when
// status itself is given twice, the last one is the one read. A repeat inside the earlier,
// discarded status then does not fail.
const Read status_answer = [](std::string_view text) {
    return outcome<SandboxStatusResponse>(
        from_document<SandboxStatusResponse>(
            text, [](const JsonDocument& doc) { return read_status_answer(doc); }),
        [](const SandboxStatusResponse& r) { return fmt_sandbox_state(r.state); });
};

// read_token_response takes the raw text with no separate parse step. The shown part is the access
// token and the org id, or "-" when there is no org id.
const Read token = [](std::string_view text) {
    return outcome<TokenResponse>(read_token_response(text), [](const TokenResponse& r) {
        return r.access_token + " " + r.org_id.value_or("-");
    });
};

// Both fields are optional here, so an absent one shows as "-".
const Read oauth_error = [](std::string_view text) {
    return outcome<OAuthError>(read_oauth_error(text), [](const OAuthError& r) {
        return r.error.value_or("-") + " " + r.error_description.value_or("-");
    });
};

// parse_manifest reads an HTTP response, so the text is put in as the body of an otherwise default
// response. Its errors carry the prefix "error decoding response body:", as the manifest cases
// expect.
const Read manifest = [](std::string_view text) {
    HttpResponse response;
    response.body = std::string(text);
    return outcome<Manifest>(parse_manifest(response), [](const Manifest& m) {
        std::string out;
        // Each artifact adds "url=sha256;", so "u=d;" means exactly one artifact was read. An
        // artifact may also be given as a two-string array, which cannot repeat a field.
        for (const auto& a : m.artifacts)
            out += a.url + "=" + a.sha256 + ";";
        return out;
    });
};

// Shows the binary URL and then name=url for each model. Wheels are checked for repeated fields
// but are not shown.
const Read download_info = [](std::string_view text) {
    return outcome<DownloadInfo>(parse_download_info(text), [](const DownloadInfo& d) {
        std::string out = d.bin_url;
        for (const auto& f : d.models)
            out += " " + f.name + "=" + f.url;
        return out;
    });
};

// Each window shows as "start-end;". A window may be written as an array of three strings or as an
// object, and only the object form can repeat a field.
const Read calling_windows = [](std::string_view text) {
    return outcome<std::vector<CallingWindow>>(read_calling_windows(text),
                                               [](const std::vector<CallingWindow>& windows) {
                                                   std::string out;
                                                   for (const auto& w : windows)
                                                       out += w.start + "-" + w.end + ";";
                                                   return out;
                                               });
};

// Only the name is shown, or "-" when absent. The cases show that campaign_type and call_direction
// fill the same field. They also show that a bad value met before the repeat is reported instead
// of the repeat, as with the tier "max".
const Read project_file = [](std::string_view text) {
    return outcome<ProjectConfig>(parse_project_json(text),
                                  [](const ProjectConfig& c) { return c.name.value_or("-"); });
};

// The stored session reads as empty when invalid, and the install file as `unknown`.
const Read session = [](std::string_view text) {
    // parse_cli_config gives a value only for a usable file. Every failure becomes the single word
    // "empty", so these cases cannot tell one kind of failure from another.
    auto config = parse_cli_config(text);
    return config ? "ok: " + config->org_id.value_or("-") : std::string("empty");
};

const Read install_info = [](std::string_view text) {
    // Only the distribution name is returned, with no ok or error prefix. So a file with a
    // repeated field is told apart from a good one only by the name it yields.
    return std::string(distribution_name(parse_install_info(text)));
};

// Walks a table of record name, reader, input and expected outcome. The record name is printed
// only with a failure, to show which reader or nested record a case aims at.
TEST(RepeatedKeys, AFieldOfARecordGivenTwiceFailsAndOtherKeysMayRepeat) {
    struct Case {
        const char* record;
        // read is held by reference. Every case refers to one of the readers defined at namespace
        // scope above, which live for the whole program, so the references never dangle.
        const Read& read;
        const char* text;
        std::string expected;
    };
    // Cases are grouped by reader. In each group, the failing cases name the repeated field. The
    // passing case repeats only keys the reader skips, sometimes with a record field repeated
    // inside such a skipped value.
    const std::vector<Case> cases = {
        {"PrepareDeployResponse", prepare, R"({"cache_hit": true, "cache_hit": false})",
         "error: duplicate field `cache_hit`"},
        {"PrepareDeployResponse", prepare,
         R"({"cache_hit": false, "upload_url": "http://a", "upload_url": "http://b"})",
         "error: duplicate field `upload_url`"},
        // A null counts as absent, but given twice it is still a field given twice.
        {"PrepareDeployResponse", prepare, R"({"cache_hit": true, "gs_url": null, "gs_url": null})",
         "error: duplicate field `gs_url`"},
        {"PrepareDeployResponse", prepare,
         R"({"cache_hit": true, "has_active_deployment": true, "has_active_deployment": true})",
         "error: duplicate field `has_active_deployment`"},
        {"PrepareDeployResponse", prepare,
         R"({"cache_hit": true, "note": 1, "note": {"cache_hit": 1, "cache_hit": 2}})",
         "ok: hit -"},

        {"ProjectInfo", project_info,
         R"({"bundle_hash": "h", "cloud_build_id": "b", "bundle_hash": "i"})",
         "error: duplicate field `bundle_hash`"},
        {"ProjectInfo", project_info,
         R"({"bundle_hash": "h", "cloud_build_id": "b", "cloud_build_id": "c"})",
         "error: duplicate field `cloud_build_id`"},
        {"ProjectInfo", project_info,
         R"({"bundle_hash": "h", "cloud_build_id": "b", "x": 1, "x": 2})", "ok: h b"},

        {"SandboxStatusResponse", status_answer,
         R"({"status": {"state": "running", "state": "error"}})", "error: duplicate field `state`"},
        {"SandboxStatusResponse", status_answer,
         R"({"status": {"state": "running", "replicas": 1, "replicas": 2}})",
         "error: duplicate field `replicas`"},
        {"SandboxStatusResponse", status_answer,
         R"({"status": {"state": "running", "reason": "a", "reason": "b"}})",
         "error: duplicate field `reason`"},
        // The answer around it is no record: of its members given twice the last counts,
        // with only what that one repeated.
        {"SandboxStatusResponse", status_answer,
         R"({"status": {"state": "pending"}, "status": {"state": "running"}})", "ok: Running"},
        {"SandboxStatusResponse", status_answer,
         R"({"status": {"state": "a", "state": "b"}, "status": {"state": "running"}})",
         "ok: Running"},
        {"SandboxStatusResponse", status_answer,
         R"({"status": {"state": "running"}, "status": {"state": "a", "state": "b"}})",
         "error: duplicate field `state`"},
        {"SandboxStatusResponse", status_answer,
         R"({"error": "a", "error": "b", "status": {"state": "completed", "x": 1, "x": 2}})",
         "ok: Completed"},

        {"TokenResponse", token,
         R"({"access_token": "a", "expires_in": 1, "refresh_expires_in": 1, "access_token": "b"})",
         "error: duplicate field `access_token`"},
        {"TokenResponse", token,
         R"({"access_token": "a", "expires_in": 1, "refresh_expires_in": 1, "org_id": "o",
             "org_id": "p"})",
         "error: duplicate field `org_id`"},
        {"TokenResponse", token,
         R"({"access_token": "a", "expires_in": 1, "expires_in": 2, "refresh_expires_in": 1})",
         "error: duplicate field `expires_in`"},
        {"TokenResponse", token,
         R"({"access_token": "a", "expires_in": 1, "refresh_expires_in": 1, "scope": "x",
             "scope": "y"})",
         "ok: a -"},
        {"OAuthError", oauth_error, R"({"error": "invalid_grant", "error": "other"})",
         "error: duplicate field `error`"},
        {"OAuthError", oauth_error,
         R"({"error": "e", "error_description": "a", "error_description": "b"})",
         "error: duplicate field `error_description`"},
        {"OAuthError", oauth_error, R"({"error": "e", "hint": 1, "hint": 2})", "ok: e -"},

        {"Manifest", manifest, R"({"artifacts": [], "artifacts": []})",
         "error: error decoding response body: duplicate field `artifacts`"},
        {"Artifact", manifest, R"({"artifacts": [{"url": "u", "sha256": "d", "url": "v"}]})",
         "error: error decoding response body: duplicate field `url`"},
        {"Artifact", manifest, R"([[["u", "d"], {"url": "v", "sha256": "e", "sha256": "f"}]])",
         "error: error decoding response body: duplicate field `sha256`"},
        {"Manifest", manifest,
         R"({"artifacts": [{"url": "u", "sha256": "d", "size": 1, "size": 2}], "v": 1, "v": 2})",
         "ok: u=d;"},

        {"DownloadInfo", download_info, R"({"bin_url": "b", "models": [], "models": []})",
         "error: duplicate field `models`"},
        {"DownloadInfo", download_info,
         R"({"bin_url": "b", "models": [], "notices_url": null, "notices_url": "n"})",
         "error: duplicate field `notices_url`"},
        {"SignedFile", download_info,
         R"({"bin_url": "b", "models": [{"name": "m", "url": "u", "url": "v"}]})",
         "error: duplicate field `url`"},
        {"SignedFile", download_info,
         R"({"bin_url": "b", "models": [], "wheels": [{"name": "w", "name": "x", "url": "u"}]})",
         "error: duplicate field `name`"},
        {"DownloadInfo", download_info,
         R"({"bin_url": "b", "models": [{"name": "m", "url": "u", "size": 1, "size": 2}],
             "extra": 1, "extra": {"bin_url": 1, "bin_url": 2}})",
         "ok: b m=u"},

        {"CallingWindow", calling_windows,
         R"([["monday", "1", "2"], {"day": "monday", "start": "1", "end": "2", "end": "3"}])",
         "error: duplicate field `end`"},
        {"CallingWindow", calling_windows,
         R"([{"day": "monday", "start": "1", "end": "2", "note": 1, "note": 2}])", "ok: 1-2;"},

        {"ProjectConfig", project_file, R"({"name": "a", "name": "b"})",
         "error: duplicate field `name`"},
        {"ProjectConfig", project_file, R"({"name": "a", "x": 1, "x": 2})", "ok: a"},
        // The value a field had where it first came is gone: the repeat is what fails.
        {"ProjectConfig", project_file, R"({"replicas": 1, "replicas": "x"})",
         "error: duplicate field `replicas`"},
        {"ProjectConfig", project_file, R"({"name": "a", "tier": "max", "name": "b"})",
         "error: Unknown tier: max"},
        {"ProjectConfig", project_file, R"({"call_direction": "inbound", "campaign_type": "x"})",
         "error: duplicate field `call_direction`"},
        {"ProjectConfig", project_file, R"({"campaign_type": "x", "call_direction": "inbound"})",
         "error: unknown variant `x`, expected `inbound` or `outbound`"},

        {"InstallInfo", install_info, R"({"distribution": "manual", "distribution": "manual"})",
         "unknown"},
        {"InstallInfo", install_info,
         R"({"distribution": "homebrew", "x": 1, "x": {"distribution": 1, "distribution": 2}})",
         "homebrew"},

        // The stored session is stricter: any key given twice, anywhere, spoils the file.
        {"CliConfig", session, R"({"org_id": "o", "org_id": "o"})", "empty"},
        {"CliConfig", session, R"({"org_id": "o", "x": {"a": 1, "a": 2}})", "empty"},
        {"CliConfig", session, R"({"org_id": "o", "x": {"a": 1}, "y": {"a": 2}})", "ok: o"},
    };
    // Each outcome is compared as a whole string, so any change in an error's wording fails the
    // case. The input is printed next to the record name.
    for (const auto& c : cases)
        EXPECT_EQ(c.read(c.text), c.expected) << c.record << ": " << c.text;
}

}  // namespace
}  // namespace velto
