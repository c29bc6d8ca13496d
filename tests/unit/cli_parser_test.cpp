/*
 * Drives the command-line parser with whitespace-split lines and checks both arms of its variant
 * result: a filled command record, or a ParserExit with exit status, target stream and the text to
 * print. Success cases pair a line with a checker lambda run on the parsed Cli. Refusal, UTF-8,
 * suggestion and help tables check the exit status, whether the text goes to standard output, and
 * how the text begins. A second block builds a small command tree with hidden aliases, a hidden
 * value and two required positionals. It calls the generic matcher and help renderer on that tree
 * directly.
 */
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "cli/parser.h"

namespace velto {
namespace {

// The program name is put first because the parser treats the first element as the program, not a
// command. Splitting on whitespace means no test value can contain a space, and an empty line
// yields only the program name.
std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out = {"velto"};
    std::istringstream in(line);
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

std::variant<Cli, ParserExit> parse(const std::vector<std::string>& args) {
    return parse_command_line(args);
}

// std::get throws bad_variant_access when the command holds another record type, so a wrong record
// fails the case through an exception rather than an expectation.
template <class T>
const T& as(const Cli& cli) {
    return std::get<T>(cli.command);
}

// One success case: the line to split and a checker that inspects the parsed Cli.
struct Parsed {
    std::string line;
    std::function<void(const Cli&)> check;
};

TEST(Parser, CommandLinesFillTheRecords) {
    const std::vector<Parsed> cases = {
        {"login", [](const Cli& c) { EXPECT_FALSE(as<Login>(c).no_launch_browser); }},
        {"login --no-launch-browser",
         [](const Cli& c) { EXPECT_TRUE(as<Login>(c).no_launch_browser); }},
        {"logout", [](const Cli& c) { EXPECT_TRUE(std::holds_alternative<Logout>(c.command)); }},
        {"create",
         [](const Cli& c) {
             // A bare create leaves every optional member unset and the origin number list empty.
             const auto& f = as<CreateFlags>(c);
             EXPECT_FALSE(f.name);
             EXPECT_FALSE(f.no_prompt || f.edge || f.skip_deps);
             EXPECT_FALSE(f.direction || f.tier || f.replicas || f.timezone);
             EXPECT_TRUE(f.origin_numbers.empty());
         }},
        {"create my-agent --direction OUT",
         [](const Cli& c) {
             // The direction value matches without regard to case and through short and long
             // spellings ("OUT", "out", "Outbound"), and "--direction=inbound" shows the attached
             // form.
             EXPECT_EQ(as<CreateFlags>(c).name, "my-agent");
             EXPECT_EQ(as<CreateFlags>(c).direction, CallDirection::Outbound);
         }},
        {"create --direction out",
         [](const Cli& c) { EXPECT_EQ(as<CreateFlags>(c).direction, CallDirection::Outbound); }},
        {"create --direction Outbound",
         [](const Cli& c) { EXPECT_EQ(as<CreateFlags>(c).direction, CallDirection::Outbound); }},
        {"create --direction IN",
         [](const Cli& c) { EXPECT_EQ(as<CreateFlags>(c).direction, CallDirection::Inbound); }},
        {"create --direction=inbound",
         [](const Cli& c) { EXPECT_EQ(as<CreateFlags>(c).direction, CallDirection::Inbound); }},
        {"create --edge --skip-deps app --no-prompt",
         [](const Cli& c) {
             // The name positional may sit between flags and still be taken as the name.
             const auto& f = as<CreateFlags>(c);
             EXPECT_TRUE(f.edge && f.skip_deps && f.no_prompt);
             EXPECT_EQ(f.name, "app");
         }},
        {"create --max-attempts +3 --max-concurrency 4294967295 --retry-delay-s 1",
         [](const Cli& c) {
             // A leading "+" is accepted, and 4294967295 is the top of the 32-bit range these
             // counts allow.
             const auto& f = as<CreateFlags>(c);
             EXPECT_EQ(f.max_attempts, 3u);
             EXPECT_EQ(f.max_concurrency, 4294967295u);
             EXPECT_EQ(f.retry_delay_s, 1u);
         }},
        {"create --replicas 0", [](const Cli& c) { EXPECT_EQ(as<CreateFlags>(c).replicas, 0u); }},
        {"create --replicas 50", [](const Cli& c) { EXPECT_EQ(as<CreateFlags>(c).replicas, 50u); }},
        {"create --origin-number +15555550100 --origin-number any",
         [](const Cli& c) {
             // Repeating --origin-number collects every value in the order given; "any" is kept as
             // plain text.
             EXPECT_EQ(as<CreateFlags>(c).origin_numbers,
                       (std::vector<std::string>{"+15555550100", "any"}));
         }},
        {"create --timezone Europe/Paris",
         [](const Cli& c) { EXPECT_EQ(as<CreateFlags>(c).timezone, Timezone{13}); }},
        {"create --timezone Asia/Kolkata",
         [](const Cli& c) { EXPECT_EQ(as<CreateFlags>(c).timezone, Timezone{27}); }},
        {"create --tier velto-max --base-image node-sandbox:22 --phone buy --campaign-name C "
         "--start-date 2026-01-01 --calling-windows [] --description D",
         [](const Cli& c) {
             // Calling windows stay raw text ("[]") here and are not parsed as JSON by the parser.
             const auto& f = as<CreateFlags>(c);
             EXPECT_EQ(f.tier, Tier::VeltoMax);
             EXPECT_EQ(f.base_image, "node-sandbox:22");
             EXPECT_EQ(f.phone, "buy");
             EXPECT_EQ(f.campaign_name, "C");
             EXPECT_EQ(f.start_date, "2026-01-01");
             EXPECT_EQ(f.calling_windows, "[]");
             EXPECT_EQ(f.description, "D");
         }},
        {"run . -- --port 9000",
         [](const Cli& c) {
             // Everything after "--" goes to args verbatim, including tokens that start with
             // dashes.
             EXPECT_EQ(as<velto::Run>(c).target, ".");
             EXPECT_EQ(as<velto::Run>(c).args, (std::vector<std::string>{"--port", "9000"}));
         }},
        {"run -- -x",
         [](const Cli& c) {
             // With nothing before "--" the target stays unset.
             EXPECT_FALSE(as<velto::Run>(c).target);
             EXPECT_EQ(as<velto::Run>(c).args, (std::vector<std::string>{"-x"}));
         }},
        {"run --edge", [](const Cli& c) { EXPECT_TRUE(as<velto::Run>(c).edge); }},
        {"deploy up --rebuild --yes ./app",
         [](const Cli& c) {
             // The directory positional may follow the flags.
             const auto& up = std::get<Up>(as<Deploy>(c).command);
             EXPECT_EQ(up.dir, "./app");
             EXPECT_TRUE(up.rebuild && up.yes);
         }},
        {"deploy scale 3",
         [](const Cli& c) {
             // Scale's directory is optional, and replicas accept 0 as well as larger counts.
             const auto& s = std::get<Scale>(as<Deploy>(c).command);
             EXPECT_EQ(s.replicas, 3u);
             EXPECT_FALSE(s.dir);
         }},
        {"deploy scale 3 ./app",
         [](const Cli& c) { EXPECT_EQ(std::get<Scale>(as<Deploy>(c).command).dir, "./app"); }},
        {"deploy scale 0",
         [](const Cli& c) { EXPECT_EQ(std::get<Scale>(as<Deploy>(c).command).replicas, 0u); }},
        {"deploy scale 50",
         [](const Cli& c) { EXPECT_EQ(std::get<Scale>(as<Deploy>(c).command).replicas, 50u); }},
        {"deploy down --id kx-1234 --yes",
         [](const Cli& c) {
             // --id fills the id and leaves the positional target unset.
             const auto& d = std::get<Down>(as<Deploy>(c).command);
             EXPECT_EQ(d.id, "kx-1234");
             EXPECT_TRUE(d.yes);
             EXPECT_FALSE(d.target);
         }},
        {"deploy purge kx-1",
         [](const Cli& c) { EXPECT_EQ(std::get<Purge>(as<Deploy>(c).command).target, "kx-1"); }},
        {"deploy ls",
         [](const Cli& c) {
             // "ls" and "list" both select the list record.
             EXPECT_TRUE(std::holds_alternative<DeployList>(as<Deploy>(c).command));
         }},
        {"deploy list",
         [](const Cli& c) {
             EXPECT_TRUE(std::holds_alternative<DeployList>(as<Deploy>(c).command));
         }},
        {"deploy status",
         [](const Cli& c) { EXPECT_FALSE(std::get<Status>(as<Deploy>(c).command).target); }},
        {"deploy update .",
         [](const Cli& c) { EXPECT_EQ(std::get<Update>(as<Deploy>(c).command).target, "."); }},
        {"deploy logs",
         [](const Cli& c) { EXPECT_EQ(std::get<Logs>(as<Deploy>(c).command).tail, 200u); }},
        {"deploy logs -n 50",
         [](const Cli& c) { EXPECT_EQ(std::get<Logs>(as<Deploy>(c).command).tail, 50u); }},
        {"deploy logs -n50 app",
         [](const Cli& c) {
             // The short option takes an attached value ("-n50"), and a following positional is
             // still read as the target; without -n the tail is 200.
             EXPECT_EQ(std::get<Logs>(as<Deploy>(c).command).tail, 50u);
             EXPECT_EQ(std::get<Logs>(as<Deploy>(c).command).target, "app");
         }},
        {"deploy logs --tail 50",
         [](const Cli& c) { EXPECT_EQ(std::get<Logs>(as<Deploy>(c).command).tail, 50u); }},
        {"deploy logs -n 5000",
         [](const Cli& c) { EXPECT_EQ(std::get<Logs>(as<Deploy>(c).command).tail, 5000u); }},
        {"deploy build-logs --id b-1",
         [](const Cli& c) { EXPECT_EQ(std::get<BuildLogs>(as<Deploy>(c).command).id, "b-1"); }},
        {"deploy changed app",
         [](const Cli& c) { EXPECT_EQ(std::get<Changed>(as<Deploy>(c).command).dir, "app"); }},
        {"numbers ls",
         [](const Cli& c) {
             EXPECT_TRUE(std::holds_alternative<NumbersList>(as<Numbers>(c).command));
         }},
        {"numbers buy dir",
         [](const Cli& c) { EXPECT_EQ(std::get<Buy>(as<Numbers>(c).command).dir, "dir"); }},
        {"conversations ls",
         [](const Cli& c) { EXPECT_EQ(std::get<List>(as<Conversations>(c).command).limit, 50u); }},
        {"conversations list -n 0",
         [](const Cli& c) { EXPECT_EQ(std::get<List>(as<Conversations>(c).command).limit, 0u); }},
        {"conversations list --limit 500 --direction sideways --from +1 --to +2 --date-from a "
         "--date-to b --after cur",
         [](const Cli& c) {
             // Here --direction is free text, so "sideways" is accepted, while create refuses the
             // same value because its direction is an enumeration.
             const auto& l = std::get<List>(as<Conversations>(c).command);
             EXPECT_EQ(l.limit, 500u);
             EXPECT_EQ(l.direction, "sideways");
             EXPECT_EQ(l.from, "+1");
             EXPECT_EQ(l.to, "+2");
             EXPECT_EQ(l.date_from, "a");
             EXPECT_EQ(l.date_to, "b");
             EXPECT_EQ(l.after, "cur");
         }},
        {"conversations get c1",
         [](const Cli& c) {
             // The conversation list limit defaults to 50 and accepts 0.
             EXPECT_EQ(std::get<Get>(as<Conversations>(c).command).call_id, "c1");
         }},
        {"conversations transcript c1",
         [](const Cli& c) {
             EXPECT_EQ(std::get<Transcript>(as<Conversations>(c).command).call_id, "c1");
         }},
        {"conversations recording c1 -o out.wav",
         [](const Cli& c) {
             const auto& r = std::get<Recording>(as<Conversations>(c).command);
             EXPECT_EQ(r.call_id, "c1");
             EXPECT_EQ(r.output, "out.wav");
         }},
        {"org", [](const Cli& c) { EXPECT_FALSE(as<Org>(c).command); }},
        {"org ls",
         [](const Cli& c) { EXPECT_TRUE(std::holds_alternative<OrgList>(*as<Org>(c).command)); }},
        {"org use", [](const Cli& c) { EXPECT_FALSE(std::get<Use>(*as<Org>(c).command).org_id); }},
        {"org use org-9",
         [](const Cli& c) { EXPECT_EQ(std::get<Use>(*as<Org>(c).command).org_id, "org-9"); }},
        {"campaigns ls",
         [](const Cli& c) {
             EXPECT_TRUE(std::holds_alternative<CampaignsList>(as<Campaigns>(c).command));
         }},
        {"campaigns show vcpx-1",
         [](const Cli& c) { EXPECT_EQ(std::get<Show>(as<Campaigns>(c).command).code, "vcpx-1"); }},
        {"campaigns pause vcpx-1 --yes",
         [](const Cli& c) { EXPECT_TRUE(std::get<Pause>(as<Campaigns>(c).command).yes); }},
        {"campaigns resume vcpx-1",
         [](const Cli& c) { EXPECT_FALSE(std::get<Resume>(as<Campaigns>(c).command).yes); }},
        {"campaigns delete vcpx-1",
         [](const Cli& c) {
             EXPECT_EQ(std::get<Delete>(as<Campaigns>(c).command).code, "vcpx-1");
         }},
        {"campaigns add-contacts vcpx-1 people.csv --accept-tos --allow-duplicates",
         [](const Cli& c) {
             const auto& a = std::get<AddContacts>(as<Campaigns>(c).command);
             EXPECT_EQ(a.code, "vcpx-1");
             EXPECT_EQ(a.file, "people.csv");
             EXPECT_TRUE(a.accept_tos && a.allow_duplicates);
         }},
        {"webrtc create-code --expires-in 0 --require-token",
         [](const Cli& c) {
             // expires_in is an optional, so an explicit 0 differs from leaving it out; the client
             // token case accepts the largest uint64 value.
             const auto& cc = std::get<CreateCode>(as<Webrtc>(c).command);
             EXPECT_EQ(cc.expires_in, 0u);
             EXPECT_TRUE(cc.require_token);
         }},
        {"webrtc create-code",
         [](const Cli& c) {
             EXPECT_FALSE(std::get<CreateCode>(as<Webrtc>(c).command).expires_in);
         }},
        {"webrtc create-client-token code-1 --expires-in 18446744073709551615",
         [](const Cli& c) {
             const auto& t = std::get<CreateClientToken>(as<Webrtc>(c).command);
             EXPECT_EQ(t.webrtc_code, "code-1");
             EXPECT_EQ(t.expires_in, 18446744073709551615ull);
         }},
        {"widget", [](const Cli& c) { EXPECT_FALSE(as<Widget>(c).expires_in); }},
        {"widget --expires-in 60", [](const Cli& c) { EXPECT_EQ(as<Widget>(c).expires_in, 60u); }},
        {"say hi",
         [](const Cli& c) {
             // Without options, say fills voice, language and sampling rate with these defaults.
             const auto& s = as<SayFlags>(c);
             EXPECT_EQ(s.input, "hi");
             EXPECT_EQ(s.voice, Voice::Mirel);
             EXPECT_EQ(s.language, "English");
             EXPECT_EQ(s.sampling_rate, SamplingRate::Hz16000);
         }},
        {"say hi -v davo -l French -s 8000",
         [](const Cli& c) {
             const auto& s = as<SayFlags>(c);
             EXPECT_EQ(s.voice, Voice::Davo);
             EXPECT_EQ(s.language, "French");
             EXPECT_EQ(s.sampling_rate, SamplingRate::Hz8000);
         }},
        {"say --sampling-rate 8000 --voice wenna hi",
         [](const Cli& c) {
             // Options may come before the required input positional.
             EXPECT_EQ(as<SayFlags>(c).voice, Voice::Wenna);
             EXPECT_EQ(as<SayFlags>(c).input, "hi");
         }},
        {"update --tier velto-core --name n --base-image b --no-prompt dir",
         [](const Cli& c) {
             const auto& u = as<UpdateFlags>(c);
             EXPECT_EQ(u.tier, Tier::VeltoCore);
             EXPECT_EQ(u.name, "n");
             EXPECT_EQ(u.base_image, "b");
             EXPECT_TRUE(u.no_prompt);
             EXPECT_EQ(u.target, "dir");
         }},
        {"sample-project",
         [](const Cli& c) { EXPECT_TRUE(std::holds_alternative<SampleProject>(c.command)); }},
        {"self-upgrade",
         [](const Cli& c) { EXPECT_TRUE(std::holds_alternative<SelfUpgrade>(c.command)); }},
        {"export-cli-schema",
         [](const Cli& c) { EXPECT_TRUE(std::holds_alternative<ExportCliSchema>(c.command)); }},
        {"edge install",
         [](const Cli& c) {
             // The nested command under edge install is optional, and both it and --bin-dir stay
             // unset when omitted.
             const auto& i = std::get<Install>(as<Edge>(c).command);
             EXPECT_FALSE(i.bin_dir);
             EXPECT_FALSE(i.command);
         }},
        {"edge install --bin-dir /opt/b models --models-dir /opt/m",
         [](const Cli& c) {
             // An option of the parent may precede the nested subcommand, whose own option follows
             // it.
             const auto& i = std::get<Install>(as<Edge>(c).command);
             EXPECT_EQ(i.bin_dir, "/opt/b");
             ASSERT_TRUE(i.command);
             EXPECT_EQ(i.command->models_dir, "/opt/m");
         }},
    };
    // SCOPED_TRACE tags every failure with its line. An unexpected exit is recorded with its
    // status and text, and the loop moves on so the other cases still run. After that check,
    // std::get<Cli> cannot throw.
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.line);
        auto parsed = parse(words(tc.line));
        if (auto* exit = std::get_if<ParserExit>(&parsed)) {
            ADD_FAILURE() << "parser exit " << exit->status << ": " << exit->text;
            continue;
        }
        tc.check(std::get<Cli>(parsed));
    }
}

struct Refused {
    std::string line;
    // Only a prefix is compared, so a case needs to give just the message's start.
    std::string message;  // the first line of the error after "error: "
};

TEST(Parser, ArgumentErrorsEndWithStatusTwoOnStandardError) {
    // Range errors quote 0..=4294967295 for plain counts and 1..=4294967295 for counts that must
    // be positive. Conflict errors name the two arguments in the order they appeared. "--limit= "
    // loses its space in words, so the parser sees an attached empty value. In "--after --to x" an
    // option-like token is not taken as the missing value. -v is the version flag only at the top
    // level, so "login -v" is refused.
    const std::vector<Refused> cases = {
        {"bogus", "unrecognized subcommand 'bogus'"},
        {"login --version", "unexpected argument '--version' found"},
        {"login -v", "unexpected argument '-v' found"},
        {"run --port", "unexpected argument '--port' found"},
        {"run . extra", "unexpected argument 'extra' found"},
        {"say", "the following required argument was not provided:"},
        {"campaigns add-contacts vcpx-1", "the following required argument was not provided:"},
        {"campaigns add-contacts", "the following required arguments were not provided:"},
        {"campaigns delete vcpx-1 --yes", "unexpected argument '--yes' found"},
        {"deploy scale", "the following required argument was not provided:"},
        {"deploy scale x", "invalid value 'x' for '<REPLICAS>': invalid digit found in string"},
        {"deploy scale -3", "invalid value '-3' for '<REPLICAS>': -3 is not in 0..=4294967295"},
        {"deploy bogus", "unrecognized subcommand 'bogus'"},
        {"deploy logs -n", "a value is required for '--tail <TAIL>' but none was supplied"},
        {"deploy logs --tail 4294967296",
         "invalid value '4294967296' for '--tail <TAIL>': 4294967296 is not in 0..=4294967295"},
        {"conversations list --limit -1",
         "invalid value '-1' for '--limit <LIMIT>': -1 is not in 0..=4294967295"},
        {"conversations list --limit x",
         "invalid value 'x' for '--limit <LIMIT>': invalid digit found in string"},
        {"conversations list --limit= ",
         "invalid value '' for '--limit <LIMIT>': cannot parse integer from empty string"},
        {"conversations list --limit +",
         "invalid value '+' for '--limit <LIMIT>': invalid digit found in string"},
        {"conversations list --after",
         "a value is required for '--after <AFTER>' but none was supplied"},
        {"conversations list --after --to x",
         "a value is required for '--after <AFTER>' but none was supplied"},
        {"webrtc create-code --expires-in -5",
         "invalid value '-5' for '--expires-in <SECONDS>': -5 is not in 0..=18446744073709551615"},
        {"webrtc create-code --expires-in 18446744073709551616",
         "invalid value '18446744073709551616' for '--expires-in <SECONDS>': 18446744073709551616 "
         "is not in 0..=18446744073709551615"},
        {"create --max-attempts 0",
         "invalid value '0' for '--max-attempts <MAX_ATTEMPTS>': 0 is not in 1..=4294967295"},
        {"create --max-attempts -3",
         "invalid value '-3' for '--max-attempts <MAX_ATTEMPTS>': -3 is not in 1..=4294967295"},
        {"create --max-concurrency 4294967296",
         "invalid value '4294967296' for '--max-concurrency <MAX_CONCURRENCY>': 4294967296 is "
         "not in 1..=4294967295"},
        {"create --retry-delay-s x",
         "invalid value 'x' for '--retry-delay-s <RETRY_DELAY_S>': invalid digit found in string"},
        {"create --replicas -1",
         "invalid value '-1' for '--replicas <REPLICAS>': -1 is not in 0..=4294967295"},
        {"create --direction sideways", "invalid value 'sideways' for '--direction <DIRECTION>'"},
        {"create --timezone Europe/paris",
         "invalid value 'Europe/paris' for '--timezone <TIMEZONE>': Unknown Timezone: "
         "Europe/paris"},
        {"create --timezone UTC",
         "invalid value 'UTC' for '--timezone <TIMEZONE>': Unknown Timezone: UTC"},
        {"create --edge --tier velto-lite",
         "the argument '--edge' cannot be used with '--tier <TIER>'"},
        {"create --tier velto-lite --edge",
         "the argument '--tier <TIER>' cannot be used with '--edge'"},
        {"create --edge --direction inbound",
         "the argument '--edge' cannot be used with '--direction <DIRECTION>'"},
        {"create --origin-number any --edge",
         "the argument '--origin-number <ORIGIN_NUMBERS>' cannot be used with '--edge'"},
        {"create --edge --description d",
         "the argument '--edge' cannot be used with '--description <DESCRIPTION>'"},
        {"create --tier velto-lite --tier velto-max",
         "the argument '--tier <TIER>' cannot be used multiple times"},
        {"create --no-prompt --no-prompt",
         "the argument '--no-prompt' cannot be used multiple times"},
        {"create --no-prompt=yes",
         "unexpected value 'yes' for '--no-prompt' found; no more were expected"},
        {"update --tier VELTO-CORE", "invalid value 'VELTO-CORE' for '--tier <TIER>'"},
        {"say hi -v Davo", "invalid value 'Davo' for '--voice <VOICE>'"},
        {"say hi --sampling-rate 16k", "invalid value '16k' for '--sampling-rate <SAMPLING_RATE>'"},
        {"say hi --sampling-rate 44100",
         "invalid value '44100' for '--sampling-rate <SAMPLING_RATE>'"},
        {"say hi --no-prompt", "unexpected argument '--no-prompt' found"},
        {"org bogus", "unrecognized subcommand 'bogus'"},
        {"help bogus", "unrecognized subcommand 'bogus'"},
        {"edge install bogus", "unrecognized subcommand 'bogus'"},
        {"login -\u00e9", "unexpected argument '-\u00e9' found"},
        {"login --=x", "unexpected argument '--=x' found"},
    };
    // Every refusal must exit with status 2 and write to standard error. Its text must begin with
    // "error: " and the message and hold no capitalized "Error:". It must also include the closing
    // "--help" hint.
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.line);
        auto parsed = parse(words(tc.line));
        auto* exit = std::get_if<ParserExit>(&parsed);
        ASSERT_NE(exit, nullptr);
        EXPECT_EQ(exit->status, 2);
        EXPECT_FALSE(exit->to_stdout);
        // rfind with position 0 can only match at the start, so it equals 0 exactly when the text
        // begins with the prefix.
        EXPECT_EQ(exit->text.str().rfind("error: " + tc.message, 0), 0u) << exit->text;
        EXPECT_EQ(exit->text.str().find("Error:"), std::string::npos);
        EXPECT_NE(exit->text.str().find("For more information, try '--help'."), std::string::npos);
    }
}

TEST(Parser, EmptyValuesAndDashValuesAreText) {
    // "--name=" gives an empty text; a lone "-" is a value, not an option.
    auto parsed = parse({"velto", "update", "--name=", "--base-image", "-"});
    ASSERT_TRUE(std::holds_alternative<Cli>(parsed));
    const auto& u = std::get<UpdateFlags>(std::get<Cli>(parsed).command);
    EXPECT_EQ(u.name, "");
    EXPECT_EQ(u.base_image, "-");
}

TEST(Parser, TextThatIsNotUtf8IsRefused) {
    // These bytes cannot occur in valid UTF-8. The cases place them in a positional, an option
    // value, an option name, a subcommand name and after "--", and each must be refused.
    const std::string bad = "\xff\xfe";
    const std::vector<std::vector<std::string>> cases = {
        {"velto", "say", bad},
        {"velto", "create", "--phone", bad},
        {"velto", "create", "--" + bad},
        {"velto", bad},
        {"velto", "run", "--", bad},
        {"velto", "create", "--direction", "in\xc0\xafx"},  // an overlong "/"
    };
    for (const auto& args : cases) {
        auto parsed = parse(args);
        auto* exit = std::get_if<ParserExit>(&parsed);
        ASSERT_NE(exit, nullptr);
        EXPECT_EQ(exit->status, 2);
        EXPECT_EQ(
            exit->text.str().rfind("error: invalid UTF-8 was detected in one or more arguments", 0),
            0u)
            << exit->text;
    }
    // A path is a file name, which need not be text.
    auto parsed = parse({"velto", "campaigns", "add-contacts", "vcpx-1", "people\xff.csv"});
    ASSERT_TRUE(std::holds_alternative<Cli>(parsed));
    EXPECT_EQ(
        std::get<AddContacts>(std::get<Campaigns>(std::get<Cli>(parsed).command).command).file,
        "people\xff.csv");
}

// Each tip must stand on its own line, indented by two spaces. The cases cover top-level and
// nested subcommands, options, an enumeration value that differs only in case, and the hint to
// pass a dashed token after "--".
TEST(Parser, SuggestionsForCloseNames) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"deplo", "tip: a similar subcommand exists: 'deploy'"},
        {"campains", "tip: a similar subcommand exists: 'campaigns'"},
        {"deploy lst", "tip: a similar subcommand exists: 'list'"},
        {"create --no-promt", "tip: a similar argument exists: '--no-prompt'"},
        {"deploy up --rebuilt", "tip: a similar argument exists: '--rebuild'"},
        {"say hi -v Davo", "tip: a similar value exists: 'davo'"},
        {"run --port", "tip: to pass '--port' as a value, use '-- --port'"},
    };
    for (const auto& [line, tip] : cases) {
        SCOPED_TRACE(line);
        auto parsed = parse(words(line));
        auto* exit = std::get_if<ParserExit>(&parsed);
        ASSERT_NE(exit, nullptr);
        EXPECT_NE(exit->text.str().find("\n  " + tip + "\n"), std::string::npos) << exit->text;
    }
    // Hidden commands and far-off names are never offered.
    for (const std::string line : {"sample", "edg", "xyzzy"}) {
        auto parsed = parse(words(line));
        auto* exit = std::get_if<ParserExit>(&parsed);
        ASSERT_NE(exit, nullptr);
        EXPECT_EQ(exit->text.str().find("tip:"), std::string::npos) << exit->text;
    }
}

TEST(Parser, EnumErrorListsNamesButNotAliases) {
    auto parsed = parse(words("create --direction sideways"));
    const auto& text = std::get<ParserExit>(parsed).text;
    // The full text is compared. Possible values list only the two names, not the short or
    // capitalized spellings accepted earlier. Unlike the missing-argument error below, no usage
    // line appears.
    EXPECT_EQ(text,
              "error: invalid value 'sideways' for '--direction <DIRECTION>'\n"
              "  [possible values: inbound, outbound]\n"
              "\n"
              "For more information, try '--help'.\n");
}

TEST(Parser, HelpAndVersionExits) {
    // One help or version case: the line, expected status, whether output goes to standard output,
    // and the text's opening.
    struct Case {
        std::string line;
        int status;
        bool to_stdout;
        std::string starts_with;
    };
    // An empty line or a command group given alone prints help to standard error with status 2,
    // while an explicit help request prints it to standard output with status 0. "help X Y" and "X
    // help Y" give the same text. For run and create, -h gives the short about text and --help a
    // longer one. A help flag wins even when it comes before a required positional.
    const std::vector<Case> cases = {
        {"", 2, false, "Velto CLI\n\nUsage: velto [OPTIONS] <COMMAND>\n"},
        {"--help", 0, true, "Velto CLI\n\nUsage: velto [OPTIONS] <COMMAND>\n"},
        {"-h", 0, true, "Velto CLI\n\nUsage: velto [OPTIONS] <COMMAND>\n"},
        {"help", 0, true, "Velto CLI\n\nUsage: velto [OPTIONS] <COMMAND>\n"},
        {"-v", 0, true, "velto 0.54.0\n"},
        {"--version", 0, true, "velto 0.54.0\n"},
        {"-V", 0, true, "velto 0.54.0\n"},
        {"deploy", 2, false, "Deploy and manage deployments\n\nUsage: velto deploy <COMMAND>\n"},
        {"numbers", 2, false, "Manage phone numbers\n\nUsage: velto numbers <COMMAND>\n"},
        {"conversations", 2, false, "Browse conversations (calls)\n\nUsage: velto conversations"},
        {"campaigns", 2, false, "Manage outbound campaigns\n\nUsage: velto campaigns <COMMAND>\n"},
        {"webrtc", 2, false, "Manage WebRTC codes\n\nUsage: velto webrtc <COMMAND>\n"},
        {"edge", 2, false, "Download and install edge binaries and models\n\nUsage: velto edge"},
        {"help deploy", 0, true,
         "Deploy and manage deployments\n\nUsage: velto deploy <COMMAND>\n"},
        {"deploy help up", 0, true,
         "Deploy the project\n\nUsage: velto deploy up [OPTIONS] [DIR]\n"},
        {"help deploy up", 0, true,
         "Deploy the project\n\nUsage: velto deploy up [OPTIONS] [DIR]\n"},
        {"deploy up --help", 0, true, "Deploy the project\n\nUsage: velto deploy up"},
        {"org --help", 0, true, "Manage organizations\n\nUsage: velto org [COMMAND]\n"},
        {"edge install -h", 0, true,
         "Download the velto binary, set up the Python environment, and check models\n\n"
         "Usage: velto edge install [OPTIONS] [COMMAND]\n"},
        {"run -h", 0, true, "Run the agent locally\n\nUsage: velto run [TARGET] [-- <ARGS>...]\n"},
        {"run --help", 0, true, "Run the agent locally\n\nThe runtime comes from velto.toml's"},
        {"say -h", 0, true,
         "Generate text-to-speech (TTS) audio from input\n\nUsage: velto say "
         "[OPTIONS] <INPUT>\n"},
        {"create -h", 0, true,
         "Create a new Velto project\n\nUsage: velto create [OPTIONS] [NAME]\n"},
        {"create --help", 0, true, "Create a new Velto project.\n\nAny unset flag"},
        {"say --help hi", 0, true, "Generate text-to-speech"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.line);
        auto parsed = parse(words(tc.line));
        auto* exit = std::get_if<ParserExit>(&parsed);
        ASSERT_NE(exit, nullptr);
        EXPECT_EQ(exit->status, tc.status);
        EXPECT_EQ(exit->to_stdout, tc.to_stdout);
        EXPECT_EQ(exit->text.str().rfind(tc.starts_with, 0), 0u) << exit->text;
    }
}

}  // namespace
}  // namespace velto

namespace velto {
namespace {

// Parser rules that the shipped tree does not exercise, on a small tree of their own.
std::vector<PossibleValue> toy_modes() {
    // The trailing true on "legacy" hides that value. The test below shows it is still accepted
    // but left out of help text and error listings.
    return {
        {"fast", {}, std::nullopt}, {"slow", {}, std::nullopt}, {"legacy", {}, std::nullopt, true}};
}

// The boolean marks an alias as shown: "go" appears in help, while "secret-go" is hidden but still
// routes to run.
constexpr cli::Alias kToyRunAliases[] = {{"go", true}, {"secret-go", false}};
// Two short flags and a short option can be clustered, and the two required positionals give the
// plural missing-argument error.
constexpr cli::Arg kToyRunArgs[] = {
    cli::flag("all", "All").short_('a'),
    cli::flag("brief", "Brief").short_('b'),
    cli::option("mode", cli::ValueKind::Text, "Mode").short_('m').choices_(toy_modes),
    cli::positional("first", cli::ValueKind::Text, "First").required_(),
    cli::positional("second", cli::ValueKind::Text, "Second").required_(),
};
// An immediately invoked lambda lets the command be filled member by member and still serve as a
// constant initializer.
constexpr cli::Command kToySubs[] = {[] {
    cli::Command run;
    run.name = "run";
    run.about = "Run it";
    run.aliases = kToyRunAliases;
    run.args = kToyRunArgs;
    return run;
}()};

cli::Command toy_tree() {
    cli::Command root;
    root.name = "toy";
    root.about = "Toy";
    return root.subcommands_(kToySubs);
}

// Puts "toy" in the program-name slot and calls the generic matcher directly, so tests get raw
// Matches instead of typed records.
std::variant<cli::Matches, ParserExit> toy(const std::vector<std::string>& args) {
    std::vector<std::string> full = {"toy"};
    full.insert(full.end(), args.begin(), args.end());
    return cli::parse_matches(toy_tree(), full);
}

TEST(ParserRules, HiddenAliasAndHiddenValueAreAcceptedButNotShown) {
    auto parsed = toy({"secret-go", "-m", "legacy", "x", "y"});
    ASSERT_TRUE(std::holds_alternative<cli::Matches>(parsed));
    const auto& m = std::get<cli::Matches>(parsed);
    EXPECT_EQ(m.subcommand_name, "run");
    // number returns the position of the chosen value in the choices list, so "legacy" gives 2 and
    // "fast" gives 0 in the next test.
    EXPECT_EQ(m.subcommand->number("mode"), 2u);

    auto tree = toy_tree();
    auto root_help = cli::render_help(tree, "toy", false);
    EXPECT_NE(root_help.find("Run it [aliases: go]"), std::string::npos) << root_help;
    EXPECT_EQ(root_help.find("secret-go"), std::string::npos);
    auto run_help = cli::render_help(tree.subcommands[0], "toy run", false);
    EXPECT_NE(run_help.find("[possible values: fast, slow]"), std::string::npos) << run_help;
    EXPECT_EQ(run_help.find("legacy"), std::string::npos);

    // A refused value lists the choices, but the error text must still leave out the hidden one.
    auto bad = toy({"go", "-m", "quick", "x", "y"});
    EXPECT_EQ(std::get<ParserExit>(bad).text.str().find("legacy"), std::string::npos);
}

TEST(ParserRules, ShortClustersDashesAndMissingPositionals) {
    // In "-abmfast", a and b are flags and m takes the rest of the cluster, "fast", as its value.
    // After "--", "-x" and "--y" fill the positionals as plain text.
    auto parsed = toy({"run", "-abmfast", "--", "-x", "--y"});
    ASSERT_TRUE(std::holds_alternative<cli::Matches>(parsed)) << std::get<ParserExit>(parsed).text;
    const auto& sub = *std::get<cli::Matches>(parsed).subcommand;
    EXPECT_TRUE(sub.flag("all") && sub.flag("brief"));
    EXPECT_EQ(sub.number("mode"), 0u);
    EXPECT_EQ(sub.text("first"), "-x");
    EXPECT_EQ(sub.text("second"), "--y");

    auto missing = toy({"run"});
    // With both positionals missing, the plural heading lists each one on its own line, followed
    // by a usage line.
    EXPECT_EQ(std::get<ParserExit>(missing).text,
              "error: the following required arguments were not provided:\n"
              "  <FIRST>\n"
              "  <SECOND>\n"
              "\n"
              "Usage: toy run [OPTIONS] <FIRST> <SECOND>\n"
              "\n"
              "For more information, try '--help'.\n");

    // A flag repeated inside one short cluster counts as a second use, and the error names it by
    // its long form.
    auto twice = toy({"run", "-aa", "x", "y"});
    EXPECT_EQ(std::get<ParserExit>(twice).text.str().rfind(
                  "error: the argument '--all' cannot be used multiple times", 0),
              0u);
}

}  // namespace
}  // namespace velto
