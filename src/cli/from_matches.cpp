// The parse result into the command records, through the bindings the tree declares.
#include <string>

#include "cli/bind.h"
#include "cli/parser.h"

namespace velto::cli {
namespace {

ErrorMessage missing(std::string_view id) {
    return error("the following required argument was not provided: {}", id);
}

ErrorMessage no_subcommand() {
    return error("a subcommand is required but one was not provided");
}

ErrorMessage unknown(const std::string& name) {
    return error("the subcommand '{}' wasn't recognized", name);
}

}  // namespace

// Walks the command's arguments that have a binding, handing each the match for its id, or null
// when it was absent; a false return is reported as that id missing. Then it places the chosen
// subcommand, refusing any whose place function is absent or whose parent_type differs from this
// command's record_type, so a record pointer is only handed to the type it was made for.
Result<void> fill_record(const Command& command, const Matches& matches, void* record) {
    for (const auto& arg : command.args) {
        if (!arg.bind) continue;
        auto it = matches.args.find(arg.id);
        if (!arg.bind(record, it == matches.args.end() ? nullptr : &it->second)) {
            return missing(arg.id);
        }
    }
    if (matches.subcommand_name.empty() || !matches.subcommand) {
        if (command.subcommand_required) return no_subcommand();
        return success();
    }
    const Command* sub = command.find_subcommand(matches.subcommand_name);
    if (!sub || !sub->place || sub->parent_type != command.record_type) {
        return unknown(matches.subcommand_name);
    }
    return sub->place(*sub, *matches.subcommand, record);
}

Result<OrgCommand> org_command_from_matches(const Matches& org) {
    Command root = build_cli();
    const Command* command = root.find_subcommand("org");
    // Checked here because fill_record accepts a missing subcommand when the tree does not require
    // one, and the optional is dereferenced below.
    if (org.subcommand_name.empty() || !org.subcommand) return no_subcommand();
    Org record;
    VELTO_TRY(fill_record(*command, org, &record));
    return *record.command;
}

Result<Cli> commands_from_matches(const Matches& root) {
    Cli cli;
    VELTO_TRY(fill_record(build_cli(), root, &cli));
    return cli;
}

}  // namespace velto::cli
