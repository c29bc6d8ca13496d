/*
 * Checks the command tree that cli::build_cli returns: the order of its top-level and deploy
 * subcommands, and the consistency of each command's argument ids, flag names, positionals and
 * subcommand names. It also checks that every runnable command parses from its path plus
 * placeholder positionals, and the error texts of the conversion from matches to records. A
 * recursive walk hands each command, with its space-separated path, to a visitor, and most tests
 * run their checks inside that visitor. A concept with static_assert pins that cli::args accepts
 * only bindings to members of one record type.
 */
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "cli/bind.h"
#include "cli/parser.h"
#include "cli/tree.h"

namespace velto {
namespace {

// Visits a command before its subcommands, depth first and in subcommand order. A child's path is
// the parent's path, a space and the child's name, so starting the root at "velto" yields paths
// like "velto deploy up".
void walk(const cli::Command& command, const std::string& path,
          const std::function<void(const cli::Command&, const std::string&)>& visit) {
    visit(command, path);
    for (const auto& sub : command.subcommands)
        walk(sub, path + " " + std::string(sub.name), visit);
}

TEST(CommandTree, TopLevelCommandsInOrder) {
    auto root = cli::build_cli();
    std::vector<std::string> names;
    for (const auto& sub : root.subcommands)
        names.emplace_back(sub.name);
    // The comparison is on ordered vectors, so reordering subcommands in the tree fails here just
    // as renaming or dropping one does.
    EXPECT_EQ(names, (std::vector<std::string>{
                         "login", "logout", "create", "run", "deploy", "numbers", "conversations",
                         "org", "campaigns", "webrtc", "widget", "say", "update", "sample-project",
                         "self-upgrade", "export-cli-schema", "edge"}));
    std::vector<std::string> deploy;
    for (const auto& sub : root.find_subcommand("deploy")->subcommands)
        deploy.emplace_back(sub.name);
    EXPECT_EQ(deploy, (std::vector<std::string>{"up", "scale", "down", "purge", "list", "status",
                                                "update", "logs", "build-logs", "changed"}));
}

// Mistakes an edit of the tree could make that the parser would only show at run time.
TEST(CommandTree, IsConsistent) {
    // Each visited command gets fresh sets, so ids and names need only be unique within one
    // command, not across the whole tree.
    walk(cli::build_cli(), "velto", [](const cli::Command& command, const std::string& path) {
        // Adds the command path to every failure reported inside this visitor.
        SCOPED_TRACE(path);
        std::set<std::string> ids, longs;
        std::set<char> shorts;
        bool optional_positional_seen = false;
        for (const auto& arg : command.args) {
            // emplace().second is false when the key is already in the set, which is how each set
            // catches a repeat.
            EXPECT_TRUE(ids.emplace(arg.id).second) << "duplicate id " << arg.id;
            if (!arg.long_name.empty()) {
                EXPECT_TRUE(longs.emplace(arg.long_name.view()).second) << arg.long_name.view();
                // Neither "help" nor 'h' may be taken by an argument, and "help" is refused among
                // subcommand names below, so the test keeps them free throughout.
                EXPECT_NE(arg.long_name, "help");
            }
            if (arg.short_name) {
                EXPECT_TRUE(shorts.insert(arg.short_name).second) << arg.short_name;
                EXPECT_NE(arg.short_name, 'h');
            }
            for (const auto& other : arg.conflicts_with) {
                // Each name in conflicts_with must resolve through find_arg to an argument of this
                // same command.
                EXPECT_NE(command.find_arg(other), nullptr) << "conflict with unknown " << other;
            }
            if (!arg.default_value.empty()) {
                // Only an argument that takes a value may carry a default, so a plain flag with a
                // default is refused.
                EXPECT_TRUE(arg.takes_value()) << arg.id << " default " << arg.default_value;
            }
            if (arg.kind == cli::ValueKind::Choice) {
                EXPECT_FALSE(arg.choices().empty());
            }
            // Positionals marked last are left out of the ordering check. For example, positionals
            // [a required, b optional, c required] fail at c, while [a required, b optional] pass.
            if (arg.is_positional() && !arg.last) {
                // A required positional after an optional one could never be filled alone.
                if (arg.required) {
                    EXPECT_FALSE(optional_positional_seen) << arg.id;
                }
                if (!arg.required) optional_positional_seen = true;
            }
        }
        std::set<std::string> names;
        for (const auto& sub : command.subcommands) {
            // Subcommand names and their aliases go into one set, so an alias may not repeat any
            // sibling's name or alias.
            EXPECT_TRUE(names.emplace(sub.name).second) << sub.name;
            for (const auto& alias : sub.aliases)
                EXPECT_TRUE(names.emplace(alias.name).second);
        }
        EXPECT_EQ(names.count("help"), 0u);
    });
}

// Every command of the tree, reached with its required positionals, maps to a record: the tree
// and the records cannot drift apart unnoticed.
TEST(CommandTree, EveryCommandMapsToItsRecord) {
    walk(cli::build_cli(), "velto", [](const cli::Command& command, const std::string& path) {
        // Commands with subcommand_required cannot run on their own, so only runnable commands are
        // parsed.
        if (command.subcommand_required) return;
        std::vector<std::string> args;
        // Splits the path on single spaces into argv-style words, keeping the leading "velto";
        // "velto deploy logs" gives {"velto", "deploy", "logs"}. The loop runs while start <= size
        // so the last word, which ends at size, is pushed before start moves past the end.
        for (std::size_t start = 0, space; start <= path.size(); start = space + 1) {
            space = path.find(' ', start);
            if (space == std::string::npos) space = path.size();
            args.push_back(path.substr(start, space - start));
        }
        for (const auto& arg : command.args) {
            // One "7" per required positional, a text that also parses where a number is expected;
            // optional positionals and options are left out.
            if (arg.is_positional() && arg.required) args.push_back("7");
        }
        SCOPED_TRACE(path);
        auto parsed = parse_command_line(args);
        // A ParserExit alternative in the returned variant means the parser stopped with a
        // message, which becomes the failure text.
        if (auto* exit = std::get_if<ParserExit>(&parsed)) {
            ADD_FAILURE() << exit->text;
        }
    });
}

TEST(CommandTree, ConversionErrorsOfTheMapping) {
    // Matches are built by hand here to reach the conversion's error paths without running the
    // parser.
    cli::Matches org;
    auto missing = cli::org_command_from_matches(org);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error_text(), "a subcommand is required but one was not provided");

    // A subcommand name that org has no entry for yields the unrecognized text, with the name
    // quoted.
    org.subcommand_name = "switch";
    org.subcommand = std::make_unique<cli::Matches>();
    auto unknown = cli::org_command_from_matches(org);
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error_text(), "the subcommand 'switch' wasn't recognized");

    cli::Matches root;
    // say with empty matches lacks its required input argument, and the conversion reports it by
    // id.
    root.subcommand_name = "say";
    root.subcommand = std::make_unique<cli::Matches>();
    auto say = cli::commands_from_matches(root);
    ASSERT_FALSE(say.ok());
    EXPECT_EQ(say.error_text(), "the following required argument was not provided: input");

    cli::Matches deploy;
    // The deploy matches carry no subcommand of their own, so the nested deploy conversion reports
    // the same missing-subcommand text as org.
    deploy.subcommand_name = "deploy";
    deploy.subcommand = std::make_unique<cli::Matches>();
    auto no_sub = cli::commands_from_matches(deploy);
    ASSERT_FALSE(no_sub.ok());
    EXPECT_EQ(no_sub.error_text(), "a subcommand is required but one was not provided");
}

// Each subcommand puts its record into a member of its own parent's record, and every argument
// of the shipped tree is kept in its record.
TEST(CommandTree, EveryBindingBelongsToItsParent) {
    walk(cli::build_cli(), "velto", [](const cli::Command& command, const std::string& path) {
        SCOPED_TRACE(path);
        // Every command must have a record_type, each subcommand's parent_type must equal it, and
        // each argument must carry a bind.
        EXPECT_NE(command.record_type, nullptr);
        for (const auto& sub : command.subcommands) {
            EXPECT_NE(sub.place, nullptr) << sub.name;
            EXPECT_EQ(sub.parent_type, command.record_type) << sub.name;
        }
        for (const auto& arg : command.args)
            EXPECT_NE(arg.bind, nullptr) << arg.id;
    });
}

// Arguments of one list fill members of one record; a member of another record does not compile.
template <class... A>
concept ListsTogether = requires(A... a) {
    // The concept holds when cli::args(a...) is a well-formed expression, so the asserts below
    // test whether such a call compiles.
    cli::args(a...);
};
// Two bindings to Up compile together, while a mix of Up and Down does not.
static_assert(ListsTogether<cli::Bound<Up>, cli::Bound<Up>>);
static_assert(!ListsTogether<cli::Bound<Up>, cli::Bound<Down>>);

// A value kind the member cannot hold is refused; in the shipped tree this is a compile error.
TEST(CommandTree, BindingChecksTheMemberType) {
    // Here bind runs at run time, so the refusal shows as std::logic_error; the last check shows
    // that a matching kind, Path into Recording::output, is accepted.
    EXPECT_THROW(cli::bind<&Up::yes>(cli::option("yes", cli::ValueKind::U32, "")),
                 std::logic_error);
    EXPECT_THROW(cli::bind<&Logs::tail>(cli::option("tail", cli::ValueKind::U64, "")),
                 std::logic_error);
    EXPECT_THROW(cli::bind<&CreateFlags::tier>(cli::option("tier", cli::ValueKind::Text, "")),
                 std::logic_error);
    EXPECT_NO_THROW(cli::bind<&Recording::output>(cli::option("output", cli::ValueKind::Path, "")));
}

// A subcommand moved under the wrong parent is refused, not written into a record of another
// type.
TEST(CommandTree, SubcommandOfAnotherParentIsRefused) {
    cli::Command root = cli::build_cli();
    // Replaces root's subcommands with deploy's, so 'up' sits directly under root while its
    // parent_type is still deploy's record type.
    root.subcommands = root.find_subcommand("deploy")->subcommands;
    cli::Matches matches;
    matches.subcommand_name = "up";
    matches.subcommand = std::make_unique<cli::Matches>();
    Cli cli;
    // fill_record refuses it with the same text it gives for an unknown subcommand, instead of
    // writing into the Cli record.
    auto filled = cli::fill_record(root, matches, &cli);
    ASSERT_FALSE(filled.ok());
    EXPECT_EQ(filled.error_text(), "the subcommand 'up' wasn't recognized");
}

}  // namespace
}  // namespace velto
