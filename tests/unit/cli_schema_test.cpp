/*
 * Tests for exporting CLI argument and command definitions as a JSON schema. build_arg_schema
 * turns one Arg into a record whose requirement, cleaned help, default, kind and value word are
 * checked here. build_command_schema walks a Command, or the whole tree from cli::build_cli,
 * prefixing each path with its parent's. write_command_schema renders the result as pretty text,
 * which the tests parse with ordered_json so that key order and omitted members can be compared
 * exactly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/tree.h"
#include "cli_schema/cli_schema.h"

namespace velto {
namespace {

using cli::Arg;
using cli::ValueKind;

// One help string, together with the requirement word, cleaned help and default that the export
// should derive from its tags.
struct TagCase {
    std::string help;
    std::string required;  // the exported requirement
    // Help after tags are stripped and whitespace is trimmed; for example, "  [ Required ]
    // padded  " becomes "padded".
    std::string out_help;
    // nullopt means no default member at all, while an empty string means a "[default:]" tag was
    // present with nothing after the colon.
    std::optional<std::string> default_value;
};

TEST(SchemaTags, HelpTagsTurnIntoRequirementAndDefault) {
    // Only a tag at the very start or very end counts, and a later tag of the same sort overrides
    // an earlier one: "[optional] ... [REQUIRED]" gives non_interactive, the reverse gives no, and
    // two defaults keep "b". Matching ignores case and inner padding. "[requiredx]", combined
    // "[required, default: 3]" and middle brackets are not tags and stay in the help. After
    // "[default: 9]" is stripped, "[x]" is left at the end and kept.
    const std::vector<TagCase> cases = {
        {"[Required] Call direction", "non_interactive", "Call direction", std::nullopt},
        {"[Optional] Free text", "no", "Free text", std::nullopt},
        {"Output file path [default: <call_id>.wav]", "no", "Output file path", "<call_id>.wav"},
        {"[Default: 1] Max concurrent calls", "no", "Max concurrent calls", "1"},
        {"[optional] Both ends [REQUIRED]", "non_interactive", "Both ends", std::nullopt},
        {"[required] Both ends [optional]", "no", "Both ends", std::nullopt},
        {"[Required]", "non_interactive", "", std::nullopt},
        {"[Default: a] Two defaults [default: b]", "no", "Two defaults", "b"},
        {"[Required] Mixed sorts [default: 5]", "non_interactive", "Mixed sorts", "5"},
        {"A [bracketed] middle stays", "no", "A [bracketed] middle stays", std::nullopt},
        {"Not one tag [required, default: 3]", "no", "Not one tag [required, default: 3]",
         std::nullopt},
        {"[not a tag] kept whole", "no", "[not a tag] kept whole", std::nullopt},
        {"  [ Required ]   padded  ", "non_interactive", "padded", std::nullopt},
        {"Empty default [default:]", "no", "Empty default", ""},
        {"[requiredx] not exact", "no", "[requiredx] not exact", std::nullopt},
        {"Only inner [x] [default: 9]", "no", "Only inner [x]", "9"},
    };
    for (const auto& tc : cases) {
        // Labels each failure with the help string, so the failing row can be identified among the
        // shared assertions.
        SCOPED_TRACE(tc.help);
        // The id and kind stay fixed, so only the help text drives these results.
        auto schema = build_arg_schema(cli::option("some_value", ValueKind::Text, tc.help));
        EXPECT_EQ(schema.required, tc.required);
        EXPECT_EQ(schema.help, tc.out_help);
        EXPECT_EQ(schema.default_value, tc.default_value);
    }
}

// Parser settings outrank help tags. A default set with default_value_ replaces the "[default: 7]"
// tag, though the tag is still cut from the help. required_() yields "yes" despite an "[Optional]"
// tag, which is distinct from the tag-derived "non_interactive".
TEST(SchemaTags, ParserDefaultWinsAndFlagsCarryNoDefault) {
    auto with_default = cli::option("expires_in", ValueKind::U64,
                                    "Seconds until the token expires if unused [default: 7]")
                            .default_value_("3600");
    EXPECT_EQ(build_arg_schema(with_default).default_value, "3600");
    EXPECT_EQ(build_arg_schema(with_default).help, "Seconds until the token expires if unused");

    // A flag takes no value, so it reports neither a default nor a value word, even when its help
    // carries a default tag.
    auto flag = build_arg_schema(cli::flag("skip_deps", "[Optional] Skip installing [default: x]"));
    EXPECT_EQ(flag.kind, "flag");
    EXPECT_EQ(flag.required, "no");
    EXPECT_FALSE(flag.default_value);
    EXPECT_FALSE(flag.value);
    EXPECT_EQ(flag.help, "Skip installing");

    auto required = cli::positional("call_id", ValueKind::Text, "[Optional] Call ID").required_();
    EXPECT_EQ(build_arg_schema(required).required, "yes");
}

// Names are "--" plus the long name. The long name comes from the id with underscores turned into
// hyphens ("expires_in" becomes "--expires-in"), unless long_ overrides it. Positionals use the
// bare id. The value word comes from the kind (U32 and PositiveU32 give integer, Path gives path,
// Text and Timezone give string), or from value_name_ such as "SECONDS". A value_name_ of "LIMIT"
// on id "limit" still yields "integer".
TEST(SchemaArgs, NamesKindsAndValueWords) {
    struct Case {
        Arg arg;
        std::string name, kind;
        std::optional<std::string> value;
        bool repeatable;
    };
    // A positional marked last with Append is exported as the "passthrough" kind and counts as
    // repeatable.
    Arg trailing = cli::positional("args", ValueKind::Text, "");
    trailing.last = true;
    trailing.action = cli::ArgAction::Append;
    Arg repeated = cli::option("origin_numbers", ValueKind::Text, "").long_("origin-number");
    repeated.action = cli::ArgAction::Append;
    // A bare Arg with only an id and a short letter is expected to export as "-q", of kind flag
    // and with no value word.
    Arg short_only;
    short_only.id = "quiet";
    short_only.short_name = 'q';
    const std::vector<Case> cases = {
        {cli::option("limit", ValueKind::U32, "").short_('n'), "--limit", "option", "integer",
         false},
        {cli::option("expires_in", ValueKind::U64, "").value_name_("SECONDS"), "--expires-in",
         "option", "SECONDS", false},
        {cli::option("output", ValueKind::Path, ""), "--output", "option", "path", false},
        {cli::option("max_attempts", ValueKind::PositiveU32, ""), "--max-attempts", "option",
         "integer", false},
        {cli::option("timezone", ValueKind::Timezone, ""), "--timezone", "option", "string", false},
        {cli::option("limit", ValueKind::U32, "").value_name_("LIMIT"), "--limit", "option",
         "integer", false},
        {cli::positional("call_id", ValueKind::Text, ""), "call_id", "positional", "string", false},
        {trailing, "args", "passthrough", "string", true},
        {repeated, "--origin-number", "option", "string", true},
        {short_only, "-q", "flag", std::nullopt, false},
        {cli::option("tier", ValueKind::Text, "").choices_(tier_possible_values), "--tier",
         "option", std::nullopt, false},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.arg.id);
        auto schema = build_arg_schema(tc.arg);
        EXPECT_EQ(schema.name, tc.name);
        EXPECT_EQ(schema.kind, tc.kind);
        EXPECT_EQ(schema.value, tc.value);
        EXPECT_EQ(schema.repeatable, tc.repeatable);
        // The short and long members appear exactly when the Arg has a nonzero short letter or a
        // non-empty long name.
        EXPECT_EQ(schema.short_name.has_value(), tc.arg.short_name != 0);
        EXPECT_EQ(schema.long_name.has_value(), !tc.arg.long_name.empty());
    }
}

TEST(SchemaArgs, ChoicesKeepVisibleValuesWithTheirHelp) {
    // Each PossibleValue holds a name, aliases, optional help and a trailing bool. Only "secret"
    // sets that bool, and it must be absent from the two exported choices. An arg with choices
    // carries no value word.
    auto arg = cli::option("direction", ValueKind::Text, "").choices_([] {
        return std::vector<PossibleValue>{{"inbound", {"in"}, std::nullopt},
                                          {"outbound", {"out"}, "away"},
                                          {"secret", {}, std::nullopt, true}};
    });
    auto schema = build_arg_schema(arg);
    ASSERT_EQ(schema.choices.size(), 2u);
    EXPECT_EQ(schema.choices[0].name, "inbound");
    EXPECT_FALSE(schema.choices[0].help);
    EXPECT_EQ(schema.choices[1].help, "away");
    EXPECT_FALSE(schema.value);
}

// Exports the full command tree with an empty parent path, then parses it with ordered_json so
// that keys() sees the writer's member order.
nlohmann::ordered_json exported() {
    auto text = write_command_schema(build_command_schema(cli::build_cli(), ""));
    EXPECT_TRUE(text.ok());
    return nlohmann::ordered_json::parse(*text);
}

// Depth-first pre-order search on the "path" string. It returns the first match, or nullptr when
// no node in the tree has that path.
const nlohmann::ordered_json* find_path(const nlohmann::ordered_json& node,
                                        const std::string& path) {
    if (node["path"] == path) return &node;
    if (!node.contains("subcommands")) return nullptr;
    for (const auto& sub : node["subcommands"]) {
        if (auto* found = find_path(sub, path)) return found;
    }
    return nullptr;
}

// Member names in insertion order, which ordered_json keeps from the parsed text.
std::vector<std::string> keys(const nlohmann::ordered_json& object) {
    std::vector<std::string> out;
    for (const auto& item : object.items())
        out.push_back(item.key());
    return out;
}

// Members with nothing to show are omitted rather than written empty; for example, logout has only
// path and about. Hidden commands such as "velto deploy update" and hidden args such as --edge and
// --skip-deps are left out. The parser's help flag and help subcommand are never exported.
TEST(SchemaDocument, TreeShapePathsAndOmittedMembers) {
    auto root = exported();
    EXPECT_EQ(keys(root), (std::vector<std::string>{"path", "about", "args", "subcommands"}));
    EXPECT_EQ(root["about"], "Velto CLI");
    // The root's own version flag is there; the parser's help flag is nowhere.
    ASSERT_EQ(root["args"].size(), 1u);
    EXPECT_EQ(root["args"][0]["name"], "--version");
    EXPECT_EQ(root["args"][0]["kind"], "flag");
    // Searching the dumped text for the quoted string checks that no value anywhere in the tree
    // equals it.
    EXPECT_EQ(root.dump().find("\"--help\""), std::string::npos);
    EXPECT_EQ(root.dump().find("\"velto help\""), std::string::npos);

    std::vector<std::string> top;
    for (const auto& sub : root["subcommands"])
        top.push_back(sub["path"]);
    // Subcommands keep their definition order, so this list also pins that order.
    EXPECT_EQ(top, (std::vector<std::string>{
                       "velto login", "velto logout", "velto create", "velto run", "velto deploy",
                       "velto numbers", "velto conversations", "velto org", "velto campaigns",
                       "velto webrtc", "velto widget", "velto say", "velto update",
                       "velto self-upgrade", "velto export-cli-schema"}));

    auto* logout = find_path(root, "velto logout");
    ASSERT_TRUE(logout);
    EXPECT_EQ(keys(*logout), (std::vector<std::string>{"path", "about"}));

    auto* list = find_path(root, "velto deploy list");
    ASSERT_TRUE(list);
    EXPECT_EQ(keys(*list), (std::vector<std::string>{"path", "about", "aliases"}));
    EXPECT_EQ((*list)["aliases"], nlohmann::ordered_json::array({"ls"}));

    EXPECT_FALSE(find_path(root, "velto deploy update"));
    auto* deploy = find_path(root, "velto deploy");
    ASSERT_TRUE(deploy);
    EXPECT_EQ(keys(*deploy), (std::vector<std::string>{"path", "about", "subcommands"}));

    auto* run = find_path(root, "velto run");
    ASSERT_TRUE(run);
    // Run has a long_about because its long text differs from about once trimmed.
    EXPECT_EQ(keys(*run), (std::vector<std::string>{"path", "about", "long_about", "args"}));
    ASSERT_EQ((*run)["args"].size(), 2u);  // the hidden --edge is left out
    EXPECT_EQ((*run)["args"][1]["kind"], "passthrough");

    auto* create = find_path(root, "velto create");
    ASSERT_TRUE(create);
    for (const auto& arg : (*create)["args"]) {
        EXPECT_NE(arg["name"], "--edge");
        EXPECT_NE(arg["name"], "--skip-deps");
    }
    // Fixed indexes tie these checks to the order in which create defines its args.
    const auto& direction = (*create)["args"][2];
    // Arg members come in a fixed order. Choices take the place of value, and short and default
    // are dropped when unset.
    EXPECT_EQ(keys(direction), (std::vector<std::string>{"name", "long", "kind", "repeatable",
                                                         "choices", "required", "help"}));
    EXPECT_EQ(direction["required"], "non_interactive");
    EXPECT_EQ(direction["choices"],
              nlohmann::ordered_json::parse(R"([{"name":"inbound"},{"name":"outbound"}])"));
    const auto& phone = (*create)["args"][6];
    EXPECT_EQ(phone["name"], "--phone");
    // An arg placed under a help group carries that group's heading.
    EXPECT_EQ(phone["heading"], "Inbound options (with --direction inbound)");

    auto* limit_cmd = find_path(root, "velto conversations list");
    ASSERT_TRUE(limit_cmd);
    const auto& limit = (*limit_cmd)["args"][5];
    EXPECT_EQ(keys(limit), (std::vector<std::string>{"name", "short", "long", "kind", "repeatable",
                                                     "value", "required", "default", "help"}));
    EXPECT_EQ(limit["short"], "n");
    // This default comes from the parser, and the value word and short letter sit in their fixed
    // slots.
    EXPECT_EQ(limit["default"], "50");
}

// long_about is dropped when, after trimming, it equals about: "  Same text\n" trims to "Same
// text". The path joins parent and name with one space, and an empty parent gives the bare name.
TEST(SchemaDocument, LongAboutOnlyWhenItDiffers) {
    cli::Command same;
    same.name = "x";
    same.about = "Same text";
    same.long_about = "  Same text\n";
    EXPECT_FALSE(build_command_schema(same, "").long_about);
    same.long_about = "Same text, longer";
    EXPECT_EQ(build_command_schema(same, "velto").long_about, "Same text, longer");
    EXPECT_EQ(build_command_schema(same, "velto").path, "velto x");

    cli::Command bare;
    bare.name = "bare";
    auto text = write_command_schema(build_command_schema(bare, ""));
    ASSERT_TRUE(text.ok());
    // A missing about is written as null instead of being omitted. Output uses two-space
    // indentation with no trailing newline.
    EXPECT_EQ(*text, "{\n  \"path\": \"bare\",\n  \"about\": null\n}");
}

TEST(SchemaDocument, PrettyLayout) {
    cli::Command c;
    c.name = "velto";
    c.about = "A";
    // Only an alias whose second field is true is exported, so "v" appears and "hidden" does not.
    static constexpr cli::Alias kAliases[] = {{"v", true}, {"hidden", false}};
    c.aliases = kAliases;
    static constexpr cli::Arg kArgs[] = {
        cli::option("tier", ValueKind::Text, "Instance tier").choices_([] {
            return std::vector<PossibleValue>{{"velto-lite", {}, "1 CPU, 1Gi \u2014 Dev"}};
        })};
    c.args = kArgs;
    auto text = write_command_schema(build_command_schema(c, ""));
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text,
              "{\n"
              "  \"path\": \"velto\",\n"
              "  \"about\": \"A\",\n"
              "  \"aliases\": [\n"
              "    \"v\"\n"
              "  ],\n"
              "  \"args\": [\n"
              "    {\n"
              "      \"name\": \"--tier\",\n"
              "      \"long\": \"tier\",\n"
              "      \"kind\": \"option\",\n"
              "      \"repeatable\": false,\n"
              "      \"choices\": [\n"
              "        {\n"
              "          \"name\": \"velto-lite\",\n"
              "          \"help\": \"1 CPU, 1Gi \u2014 Dev\"\n"
              "        }\n"
              "      ],\n"
              "      \"required\": \"no\",\n"
              "      \"help\": \"Instance tier\"\n"
              "    }\n"
              "  ]\n"
              "}");
}

}  // namespace
}  // namespace velto
