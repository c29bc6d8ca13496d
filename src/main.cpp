// Program entry: update check, parse, one command, exit status.
#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <type_traits>
#include <vector>

#include "auth/login.h"
#include "auth/logout.h"
#include "campaigns/campaigns.h"
#include "cli/commands.h"
#include "cli/parser.h"
#include "cli_schema/cli_schema.h"
#include "conversations/conversations.h"
#include "create/create.h"
#include "create/sample_project.h"
#include "deploy/deploy.h"
#include "edge/install.h"
#include "numbers/numbers.h"
#include "org/org.h"
#include "platform/fd_io.h"
#include "project/update_command.h"
#include "run/run.h"
#include "say/say.h"
#include "ui/output.h"
#include "upgrade/self_upgrade.h"
#include "upgrade/update_notice.h"
#include "webrtc/webrtc.h"

namespace velto {
namespace {

// Exit status for an exception that escapes; command errors exit with 1, and parser exits use
// their own status.
constexpr int kExitInternal = 101;

// Merges several lambdas into one callable, so std::visit can pick the overload that matches the
// variant's alternative.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// A write to stdout or stderr that fails is an internal failure, not a silent loss.
struct WriteFailure : std::exception {
    const char* what() const noexcept override { return "failed writing to an output stream"; }
};

// Flushes straight after writing, so a failure surfaces here as a WriteFailure, which main turns
// into status 101, rather than at some later flush.
void write_all(std::FILE* stream, const Shown& text) {
    if (std::fwrite(text.str().data(), 1, text.size(), stream) != text.size() ||
        std::fflush(stream) != 0) {
        throw WriteFailure{};
    }
}

// Calls the run_ function for whichever command the parser produced; the nested variants of
// numbers, org, webrtc and edge are visited again for their subcommand.
Result<void> dispatch_command(const Commands& command) {
    return std::visit(
        Overloaded{
            [](const Login& a) -> Result<void> {
                // The hint is printed only after a successful login, because a login error returns
                // before it.
                VELTO_TRY(run_login(a.no_launch_browser));
                print_login_hint();
                return success();
            },
            [](const Logout&) { return run_logout(); },
            [](const CreateFlags& a) { return run_create(a); },
            [](const Run& a) { return run_agent(a.target, a.edge, a.args); },
            [](const Deploy& a) { return run_deploy(a.command); },
            [](const Numbers& a) {
                return std::visit(Overloaded{[](const NumbersList&) { return run_numbers_list(); },
                                             [](const Buy& b) { return run_numbers_buy(b); }},
                                  a.command);
            },
            [](const Conversations& a) { return run_conversations(a.command); },
            [](const Org& a) {
                // A bare `org` with no subcommand behaves as `org list`.
                if (!a.command) return run_org_list();
                return std::visit(Overloaded{[](const OrgList&) { return run_org_list(); },
                                             [](const Use& u) { return run_org_use(u); }},
                                  *a.command);
            },
            [](const Campaigns& a) { return run_campaigns(a.command); },
            [](const Webrtc& a) {
                return std::visit(Overloaded{[](const CreateCode& c) { return run_create_code(c); },
                                             [](const CreateClientToken& c) {
                                                 return run_create_client_token(c);
                                             }},
                                  a.command);
            },
            [](const Widget& a) { return run_widget(a); },
            [](const SayFlags& a) { return run_say(a); },
            [](const UpdateFlags& a) { return run_update(a); },
            [](const SampleProject&) { return run_sample_project(); },
            [](const SelfUpgrade&) { return run_self_upgrade(); },
            [](const ExportCliSchema&) { return run_export_cli_schema(); },
            [](const Edge& a) {
                return std::visit([](const Install& i) { return run_edge_install(i); }, a.command);
            },
        },
        command);
}

int report_error(const ErrorMessage& err) {
    // Writes a red "Error:" using ANSI colour codes, then the message; a failed write throws
    // instead of returning 1.
    write_all(stderr, shown("\x1b[31mError:\x1b[39m {}\n", err));
    return 1;
}

int run_main(int argc, char** argv) {
    // The update check runs before parsing, so it also runs when the parser only prints text and
    // exits.
    run_update_check();
    std::vector<std::string> args(argv, argv + argc);
    auto parsed = parse_command_line(args);
    if (auto* exit = std::get_if<ParserExit>(&parsed)) {
        // The parser has decided to stop: it supplies the text, the stream and the exit status,
        // and no command runs.
        write_all(exit->to_stdout ? stdout : stderr, exit->text);
        return exit->status;
    }
    // If parsing gave neither ParserExit nor Cli, std::get throws std::bad_variant_access, which
    // main reports as an internal failure.
    auto result = dispatch_command(std::get<Cli>(parsed).command);
    // A write that failed inside a command leaves only the stream's error flag behind.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) throw WriteFailure{};
    // A failed standard output outranks the command's own error, because the check above throws
    // first.
    if (!result) return report_error(result.error());
    return 0;
}

}  // namespace
}  // namespace velto

// Exit statuses are 0 on success, 1 for a command error or a failed stream setup, the parser's own
// status when it stops, and 101 for an escaped exception.
int main(int argc, char** argv) {
    // A closed pipe must turn into a failed write that we report, not death by signal.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        // Before anything opens a file that could take the number of a closed standard stream.
        if (auto streams = velto::platform::occupy_closed_standard_streams(); !streams) {
            // report_error can itself throw WriteFailure, which the handlers below catch.
            return velto::report_error(
                velto::error("Failed to open /dev/null: {}", streams.error()));
        }
        return velto::run_main(argc, argv);
    } catch (const std::exception& e) {
        // An exception's text may quote what it was reading.
        velto::print_err("velto: internal failure: {}\n", e.what());
        return velto::kExitInternal;
    } catch (...) {
        // An exception of a non-std type has no text to show, so only this fixed line is written,
        // using plain fprintf.
        std::fprintf(stderr, "velto: internal failure\n");
        return velto::kExitInternal;
    }
}
