// The records that one parsed command line fills: one Commands value with its arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/values.h"

namespace velto {

struct Login {
    bool no_launch_browser = false;
};
struct Logout {};

// Each field is optional, empty or false by default, so a value-initialized record stands for a
// create command with no flags; which fields a parse fills depends on the bindings in the command
// tree.
struct CreateFlags {
    std::optional<std::string> name;
    bool no_prompt = false;
    bool edge = false;
    std::optional<CallDirection> direction;
    bool skip_deps = false;
    std::optional<std::string> base_image;
    std::optional<Tier> tier;
    std::optional<std::uint32_t> replicas;
    std::optional<std::string> phone;
    std::optional<std::string> campaign_name;
    std::optional<Timezone> timezone;
    // Holds the origin numbers in the order they were stored; empty when there are none.
    std::vector<std::string> origin_numbers;
    std::optional<std::uint32_t> max_concurrency;  // positive when present
    std::optional<std::uint32_t> max_attempts;     // positive when present
    std::optional<std::uint32_t> retry_delay_s;    // positive when present
    std::optional<std::string> start_date;
    std::optional<std::string> calling_windows;
    std::optional<std::string> description;
};

// args keeps its words in order; target stays unset when nothing was bound to it.
struct Run {
    std::optional<std::string> target;
    bool edge = false;
    std::vector<std::string> args;
};

// deploy
struct Up {
    std::optional<std::string> dir;
    bool rebuild = false;
    bool yes = false;
};
struct Scale {
    // Unlike CreateFlags::replicas this is a plain number with zero as its default, so an unbound
    // record reads as zero replicas.
    std::uint32_t replicas = 0;
    std::optional<std::string> dir;
};
struct Down {
    std::optional<std::string> target;
    std::optional<std::string> id;
    bool yes = false;
};
struct Purge {
    std::optional<std::string> target;
};
struct DeployList {};
struct Status {
    std::optional<std::string> target;
};
struct Update {
    std::optional<std::string> target;
};
struct Logs {
    std::optional<std::string> target;
    // Starts at 200, the number a record keeps when nothing overwrites it.
    std::uint32_t tail = 200;
};
struct BuildLogs {
    std::optional<std::string> target;
    std::optional<std::string> id;
};
struct Changed {
    std::optional<std::string> dir;
};
using DeployCommand =
    std::variant<Up, Scale, Down, Purge, DeployList, Status, Update, Logs, BuildLogs, Changed>;
// Holds exactly one deploy subcommand; a default-constructed Deploy holds Up, the first
// alternative of the variant.
struct Deploy {
    DeployCommand command;
};

// numbers
struct NumbersList {};
struct Buy {
    std::optional<std::string> dir;
};
using NumbersCommand = std::variant<NumbersList, Buy>;
struct Numbers {
    NumbersCommand command;
};

// conversations
struct List {
    std::optional<std::string> direction;
    std::optional<std::string> from;
    std::optional<std::string> to;
    std::optional<std::string> date_from;
    std::optional<std::string> date_to;
    // Starts at 50 when nothing is bound; after is kept as text, as given.
    std::uint32_t limit = 50;
    std::optional<std::string> after;
};
struct Get {
    std::string call_id;
};
struct Transcript {
    std::string call_id;
};
struct Recording {
    std::string call_id;
    std::optional<std::string> output;
};
using ConversationsCommand = std::variant<List, Get, Transcript, Recording>;
struct Conversations {
    ConversationsCommand command;
};

// org
struct OrgList {};
struct Use {
    std::optional<std::string> org_id;
};
using OrgCommand = std::variant<OrgList, Use>;
struct Org {
    // The only wrapper whose subcommand is optional, so a bare org record is complete;
    // org_command_from_matches in from_matches.cpp still demands one before it dereferences this
    // field.
    std::optional<OrgCommand> command;
};

// campaigns
struct CampaignsList {};
struct Show {
    std::string code;
};
struct Pause {
    std::string code;
    bool yes = false;
};
struct Resume {
    std::string code;
    bool yes = false;
};
struct Delete {
    std::string code;
};
struct AddContacts {
    std::string code;
    std::string file;
    bool allow_duplicates = false;
    bool accept_tos = false;
};
using CampaignsCommand = std::variant<CampaignsList, Show, Pause, Resume, Delete, AddContacts>;
struct Campaigns {
    CampaignsCommand command;
};

// webrtc and widget
struct CreateCode {
    // expires_in is a 64-bit count; unset means nothing was bound.
    std::optional<std::uint64_t> expires_in;
    bool require_token = false;
};
struct CreateClientToken {
    std::string webrtc_code;
    std::optional<std::uint64_t> expires_in;
};
using WebrtcCommand = std::variant<CreateCode, CreateClientToken>;
struct Webrtc {
    WebrtcCommand command;
};
struct Widget {
    std::optional<std::uint64_t> expires_in;
};

struct SayFlags {
    std::string input;
    // Defaults: the Mirel voice, the language text English and 16000 Hz sampling; input starts
    // empty.
    Voice voice = Voice::Mirel;
    std::string language = "English";
    SamplingRate sampling_rate = SamplingRate::Hz16000;
};

struct UpdateFlags {
    std::optional<std::string> target;
    bool no_prompt = false;
    std::optional<std::string> name;
    std::optional<std::string> base_image;
    std::optional<Tier> tier;
};

struct SampleProject {};
struct SelfUpgrade {};
struct ExportCliSchema {};

// edge
struct Models {
    std::optional<std::string> models_dir;
};
struct Install {
    std::optional<std::string> bin_dir;
    // command is an optional nested Models record, so an install record may carry a models_dir
    // setting or none.
    std::optional<Models> command;
};
using EdgeCommand = std::variant<Install>;
struct Edge {
    EdgeCommand command;
};

// The 17 commands, in the order of the command tree and of the dispatch table.
using Commands = std::variant<Login, Logout, CreateFlags, Run, Deploy, Numbers, Conversations, Org,
                              Campaigns, Webrtc, Widget, SayFlags, UpdateFlags, SampleProject,
                              SelfUpgrade, ExportCliSchema, Edge>;

// Top of the record tree that fill_record fills from the root matches; version is kept apart from
// command, and command default-constructs to Login, the first alternative of Commands.
struct Cli {
    bool version = false;
    Commands command;
};

}  // namespace velto
