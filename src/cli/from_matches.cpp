// The parse result, field by field, into the command records.
#include <cstdint>
#include <optional>
#include <string>

#include "cli/parser.h"

namespace velto::cli {
namespace {

ErrorMessage missing(const std::string& id) {
    return error("the following required argument was not provided: " + id);
}

ErrorMessage no_subcommand() {
    return error("a subcommand is required but one was not provided");
}

ErrorMessage unknown(const std::string& name) {
    return error("the subcommand '" + name + "' wasn't recognized");
}

Result<std::string> required_text(const Matches& m, const std::string& id) {
    auto v = m.text(id);
    if (!v) return missing(id);
    return *v;
}

Result<std::uint64_t> required_number(const Matches& m, const std::string& id) {
    auto v = m.number(id);
    if (!v) return missing(id);
    return *v;
}

std::optional<std::uint32_t> u32(const Matches& m, const std::string& id) {
    auto v = m.number(id);
    if (!v) return std::nullopt;
    return static_cast<std::uint32_t>(*v);
}

// The subcommand's matches, or the error for a missing one.
Result<const Matches*> sub(const Matches& m) {
    if (m.subcommand_name.empty() || !m.subcommand) return no_subcommand();
    return m.subcommand.get();
}

Result<CreateFlags> create_flags(const Matches& m) {
    CreateFlags f;
    f.name = m.text("name");
    f.no_prompt = m.flag("no_prompt");
    f.edge = m.flag("edge");
    if (auto d = m.number("direction")) f.direction = static_cast<CallDirection>(*d);
    f.skip_deps = m.flag("skip_deps");
    f.base_image = m.text("base_image");
    if (auto t = m.number("tier")) f.tier = static_cast<Tier>(*t);
    f.replicas = u32(m, "replicas");
    f.phone = m.text("phone");
    f.campaign_name = m.text("campaign_name");
    if (auto tz = m.number("timezone")) f.timezone = Timezone{static_cast<std::size_t>(*tz)};
    f.origin_numbers = m.texts("origin_numbers");
    f.max_concurrency = u32(m, "max_concurrency");
    f.max_attempts = u32(m, "max_attempts");
    f.retry_delay_s = u32(m, "retry_delay_s");
    f.start_date = m.text("start_date");
    f.calling_windows = m.text("calling_windows");
    f.description = m.text("description");
    return f;
}

Result<DeployCommand> deploy_command(const Matches& deploy) {
    VELTO_TRY_ASSIGN(m, sub(deploy));
    const std::string& name = deploy.subcommand_name;
    if (name == "up") return DeployCommand{Up{m->text("dir"), m->flag("rebuild"), m->flag("yes")}};
    if (name == "scale") {
        VELTO_TRY_ASSIGN(replicas, required_number(*m, "replicas"));
        return DeployCommand{Scale{static_cast<std::uint32_t>(replicas), m->text("dir")}};
    }
    if (name == "down") {
        return DeployCommand{Down{m->text("target"), m->text("id"), m->flag("yes")}};
    }
    if (name == "purge") return DeployCommand{Purge{m->text("target")}};
    if (name == "list") return DeployCommand{DeployList{}};
    if (name == "status") return DeployCommand{Status{m->text("target")}};
    if (name == "update") return DeployCommand{Update{m->text("target")}};
    if (name == "logs") {
        VELTO_TRY_ASSIGN(tail, required_number(*m, "tail"));
        return DeployCommand{Logs{m->text("target"), static_cast<std::uint32_t>(tail)}};
    }
    if (name == "build-logs") return DeployCommand{BuildLogs{m->text("target"), m->text("id")}};
    if (name == "changed") return DeployCommand{Changed{m->text("dir")}};
    return unknown(name);
}

Result<NumbersCommand> numbers_command(const Matches& numbers) {
    VELTO_TRY_ASSIGN(m, sub(numbers));
    const std::string& name = numbers.subcommand_name;
    if (name == "list") return NumbersCommand{NumbersList{}};
    if (name == "buy") return NumbersCommand{Buy{m->text("dir")}};
    return unknown(name);
}

Result<ConversationsCommand> conversations_command(const Matches& conversations) {
    VELTO_TRY_ASSIGN(m, sub(conversations));
    const std::string& name = conversations.subcommand_name;
    if (name == "list") {
        VELTO_TRY_ASSIGN(limit, required_number(*m, "limit"));
        List l;
        l.direction = m->text("direction");
        l.from = m->text("from");
        l.to = m->text("to");
        l.date_from = m->text("date_from");
        l.date_to = m->text("date_to");
        l.limit = static_cast<std::uint32_t>(limit);
        l.after = m->text("after");
        return ConversationsCommand{l};
    }
    if (name == "get" || name == "transcript" || name == "recording") {
        VELTO_TRY_ASSIGN(call_id, required_text(*m, "call_id"));
        if (name == "get") return ConversationsCommand{Get{call_id}};
        if (name == "transcript") return ConversationsCommand{Transcript{call_id}};
        return ConversationsCommand{Recording{call_id, m->text("output")}};
    }
    return unknown(name);
}

Result<CampaignsCommand> campaigns_command(const Matches& campaigns) {
    VELTO_TRY_ASSIGN(m, sub(campaigns));
    const std::string& name = campaigns.subcommand_name;
    if (name == "list") return CampaignsCommand{CampaignsList{}};
    if (name != "show" && name != "pause" && name != "resume" && name != "delete" &&
        name != "add-contacts") {
        return unknown(name);
    }
    VELTO_TRY_ASSIGN(code, required_text(*m, "code"));
    if (name == "show") return CampaignsCommand{Show{code}};
    if (name == "pause") return CampaignsCommand{Pause{code, m->flag("yes")}};
    if (name == "resume") return CampaignsCommand{Resume{code, m->flag("yes")}};
    if (name == "delete") return CampaignsCommand{Delete{code}};
    VELTO_TRY_ASSIGN(file, required_text(*m, "file"));
    return CampaignsCommand{
        AddContacts{code, file, m->flag("allow_duplicates"), m->flag("accept_tos")}};
}

Result<WebrtcCommand> webrtc_command(const Matches& webrtc) {
    VELTO_TRY_ASSIGN(m, sub(webrtc));
    const std::string& name = webrtc.subcommand_name;
    if (name == "create-code") {
        return WebrtcCommand{CreateCode{m->number("expires_in"), m->flag("require_token")}};
    }
    if (name == "create-client-token") {
        VELTO_TRY_ASSIGN(code, required_text(*m, "webrtc_code"));
        return WebrtcCommand{CreateClientToken{code, m->number("expires_in")}};
    }
    return unknown(name);
}

Result<EdgeCommand> edge_command(const Matches& edge) {
    VELTO_TRY_ASSIGN(m, sub(edge));
    if (edge.subcommand_name != "install") return unknown(edge.subcommand_name);
    Install install{m->text("bin_dir"), std::nullopt};
    if (!m->subcommand_name.empty()) {
        VELTO_TRY_ASSIGN(models, sub(*m));
        if (m->subcommand_name != "models") return unknown(m->subcommand_name);
        install.command = Models{models->text("models_dir")};
    }
    return EdgeCommand{install};
}

Result<SayFlags> say_flags(const Matches& m) {
    VELTO_TRY_ASSIGN(input, required_text(m, "input"));
    VELTO_TRY_ASSIGN(voice, required_number(m, "voice"));
    VELTO_TRY_ASSIGN(language, required_text(m, "language"));
    VELTO_TRY_ASSIGN(rate, required_number(m, "sampling_rate"));
    return SayFlags{input, static_cast<Voice>(voice), language, static_cast<SamplingRate>(rate)};
}

Result<UpdateFlags> update_flags(const Matches& m) {
    UpdateFlags f;
    f.target = m.text("target");
    f.no_prompt = m.flag("no_prompt");
    f.name = m.text("name");
    f.base_image = m.text("base_image");
    if (auto t = m.number("tier")) f.tier = static_cast<Tier>(*t);
    return f;
}

Result<Commands> command_of(const Matches& root) {
    VELTO_TRY_ASSIGN(m, sub(root));
    const std::string& name = root.subcommand_name;
    if (name == "login") return Commands{Login{m->flag("no_launch_browser")}};
    if (name == "logout") return Commands{Logout{}};
    if (name == "create") {
        VELTO_TRY_ASSIGN(flags, create_flags(*m));
        return Commands{std::move(flags)};
    }
    if (name == "run") return Commands{Run{m->text("target"), m->flag("edge"), m->texts("args")}};
    if (name == "deploy") {
        VELTO_TRY_ASSIGN(c, deploy_command(*m));
        return Commands{Deploy{std::move(c)}};
    }
    if (name == "numbers") {
        VELTO_TRY_ASSIGN(c, numbers_command(*m));
        return Commands{Numbers{std::move(c)}};
    }
    if (name == "conversations") {
        VELTO_TRY_ASSIGN(c, conversations_command(*m));
        return Commands{Conversations{std::move(c)}};
    }
    if (name == "org") {
        if (m->subcommand_name.empty()) return Commands{Org{std::nullopt}};
        VELTO_TRY_ASSIGN(c, org_command_from_matches(*m));
        return Commands{Org{std::move(c)}};
    }
    if (name == "campaigns") {
        VELTO_TRY_ASSIGN(c, campaigns_command(*m));
        return Commands{Campaigns{std::move(c)}};
    }
    if (name == "webrtc") {
        VELTO_TRY_ASSIGN(c, webrtc_command(*m));
        return Commands{Webrtc{std::move(c)}};
    }
    if (name == "widget") return Commands{Widget{m->number("expires_in")}};
    if (name == "say") {
        VELTO_TRY_ASSIGN(flags, say_flags(*m));
        return Commands{std::move(flags)};
    }
    if (name == "update") {
        VELTO_TRY_ASSIGN(flags, update_flags(*m));
        return Commands{std::move(flags)};
    }
    if (name == "sample-project") return Commands{SampleProject{}};
    if (name == "self-upgrade") return Commands{SelfUpgrade{}};
    if (name == "export-cli-schema") return Commands{ExportCliSchema{}};
    if (name == "edge") {
        VELTO_TRY_ASSIGN(c, edge_command(*m));
        return Commands{Edge{std::move(c)}};
    }
    return unknown(name);
}

}  // namespace

Result<OrgCommand> org_command_from_matches(const Matches& org) {
    VELTO_TRY_ASSIGN(m, sub(org));
    if (org.subcommand_name == "list") return OrgCommand{OrgList{}};
    if (org.subcommand_name == "use") return OrgCommand{Use{m->text("org_id")}};
    return unknown(org.subcommand_name);
}

Result<Cli> commands_from_matches(const Matches& root) {
    VELTO_TRY_ASSIGN(command, command_of(root));
    return Cli{root.flag("version"), std::move(command)};
}

}  // namespace velto::cli
