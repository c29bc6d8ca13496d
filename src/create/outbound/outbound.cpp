/*
 * Collects a campaign's settings for an outbound project and creates it with create_campaign.
 * configure_campaign takes each setting from its flag, else from a prompt when interactive, else
 * from a default. It asks for the timezone before the start date, because the start-date default
 * is today in that zone. create_default_campaign uses fixed settings and asks only for origin
 * numbers. Both paths set the record's phone number from the first origin number. A count flag of
 * 0 counts as not given.
 */
#include "create/outbound/outbound.h"

#include <charconv>
#include <cstdio>
#include <limits>

#include "create/outbound/campaign_request.h"
#include "numbers/origin_numbers.h"
#include "project/project_config.h"
#include "prompt/prompt.h"
#include "ui/output.h"
#include "ui/style.h"

namespace velto {
namespace {

// Equal to CampaignSettings' own retry_delay_s default.
constexpr std::uint32_t kDefaultRetryDelay = 3600;

// Windows asked for day by day; Monday to Friday start pre-filled.
Result<std::vector<CallingWindow>> ask_calling_windows() {
    print_out("\n  {}\n",
              style::dim("Calling windows \u2014 edit or clear to skip (HH:MM-HH:MM):"));
    std::vector<CallingWindow> windows;
    for (Weekday day : kWeekdays) {
        std::optional<std::string> initial;
        if (day != Weekday::Saturday && day != Weekday::Sunday) initial = "09:00-17:00";
        // A day is asked again until its answer is cleared (the day is skipped) or contains a '-'.
        for (;;) {
            VELTO_TRY_ASSIGN(answer,
                             input_optional_text(shown("  {}", weekday_label(day)), initial));
            if (!answer) break;
            if (auto window = parse_window_answer(day, *answer)) {
                windows.push_back(std::move(*window));
                break;
            }
            print_reask_error(
                shown("Expected format HH:MM-HH:MM (e.g. 09:00-20:00), got: {}", *answer));
        }
    }
    print_out("\n");
    // Reached when every day was cleared.
    if (windows.empty()) return error("At least one calling window is required.");
    return windows;
}

Result<std::vector<CallingWindow>> collect_calling_windows(const CreateFlags& flags,
                                                           bool interactive) {
    std::vector<CallingWindow> windows;
    // Invalid JSON is an error even with a terminal. An empty array counts as not given and falls
    // through to the prompt or to the non-interactive error.
    if (flags.calling_windows) {
        auto read = read_calling_windows(*flags.calling_windows);
        if (!read) return error("invalid --calling-windows JSON: {}", read.error());
        windows = std::move(*read);
    }
    if (!windows.empty()) return windows;
    if (!interactive) return error("--calling-windows required in non-interactive mode");
    return ask_calling_windows();
}

Result<Timezone> collect_timezone(const CreateFlags& flags, bool interactive) {
    // Computed first so it can be the list's preselected entry as well as the non-interactive
    // answer.
    const Timezone system = system_timezone();
    if (flags.timezone) return *flags.timezone;
    if (!interactive) return system;
    std::vector<std::string> names(kTimezoneNames.begin(), kTimezoneNames.end());
    VELTO_TRY_ASSIGN(chosen, select_item("Timezone", names, system.index));
    return parse_timezone(chosen);
}

void set_phone_from(ProjectConfig& record, const std::vector<std::string>& numbers) {
    // With no numbers the record's phone number is left unchanged.
    if (!numbers.empty()) record.phone_number = numbers.front();
}

Shown settings_line(const Showable& label, std::string_view value) {
    return shown("  {}  {}\n", style::dim(label), value);
}

}  // namespace

std::optional<std::uint32_t> parse_positive_count(std::string_view text) {
    // Examples: "+12" gives 12; "0", "-3", "12a", "+" and values above 4294967295 (out of range)
    // give nullopt.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value == 0) return std::nullopt;
    return value;
}

Result<std::uint32_t> prompt_positive_count(const Showable& question, std::uint32_t option,
                                            std::uint32_t fallback, bool interactive) {
    // 0 means the option was not given, which is why a count flag of 0 cannot be passed through.
    if (option != 0) return option;
    if (!interactive) return fallback;
    const std::string initial = std::to_string(fallback);
    for (;;) {
        VELTO_TRY_ASSIGN(answer, input_text_with_initial(question, initial));
        if (auto value = parse_positive_count(answer)) return *value;
        print_reask_error("Must be a positive integer.");
    }
}

Result<std::uint32_t> prompt_max_attempts(std::uint32_t option, bool interactive) {
    return prompt_positive_count("Maximum attempts", option, 1, interactive);
}

Result<std::uint32_t> prompt_retry_delay(std::uint32_t option, bool interactive) {
    return prompt_positive_count("Retry delay (seconds)", option, kDefaultRetryDelay, interactive);
}

Result<std::string> prompt_start_date(const std::optional<std::string>& option, bool interactive,
                                      const std::string& today) {
    if (option) return *option;
    if (!interactive) return today;
    // Today stands pre-filled in the input line; an answer cleared to nothing is asked again.
    for (;;) {
        VELTO_TRY_ASSIGN(answer, input_optional_text("Start date (YYYY-MM-DD)", today));
        if (answer) return *answer;
    }
}

Result<std::string> configure_campaign(const std::string& project_name, const CreateFlags& flags,
                                       ProjectConfig& record, bool interactive) {
    CampaignSettings s;
    if (flags.campaign_name) {
        s.name = *flags.campaign_name;
    } else if (interactive) {
        VELTO_TRY_ASSIGN(name, input_text_with_initial("Campaign name", project_name));
        s.name = std::move(name);
    } else {
        s.name = project_name;
    }

    VELTO_TRY_ASSIGN(tz, collect_timezone(flags, interactive));
    s.timezone = tz;
    VELTO_TRY_ASSIGN(windows, collect_calling_windows(flags, interactive));
    s.calling_windows = std::move(windows);

    VELTO_TRY_ASSIGN(numbers, resolve_origin_numbers(flags.origin_numbers, interactive));
    // When the flags resolve to no number and a terminal is present, numbers are picked
    // interactively. Without a terminal the empty list is refused later by create_campaign.
    if (numbers.empty() && interactive) {
        VELTO_TRY_ASSIGN(selected, select_origin_numbers());
        numbers = std::move(selected);
    }
    set_phone_from(record, numbers);
    s.origin_phone_numbers = std::move(numbers);

    VELTO_TRY_ASSIGN(concurrency,
                     prompt_positive_count("Maximum concurrency", flags.max_concurrency.value_or(0),
                                           1, interactive));
    s.max_concurrency = concurrency;
    VELTO_TRY_ASSIGN(attempts, prompt_max_attempts(flags.max_attempts.value_or(0), interactive));
    s.max_attempts = attempts;
    // The retry delay is asked for only when retries can happen. Otherwise a non-zero flag is
    // still kept, else 3600.
    if (attempts >= 2) {
        VELTO_TRY_ASSIGN(delay, prompt_retry_delay(flags.retry_delay_s.value_or(0), interactive));
        s.retry_delay_s = delay;
    } else {
        s.retry_delay_s =
            flags.retry_delay_s.value_or(0) ? *flags.retry_delay_s : kDefaultRetryDelay;
    }
    VELTO_TRY_ASSIGN(start,
                     prompt_start_date(flags.start_date, interactive, today_in_timezone(tz)));
    s.start_date = std::move(start);

    // Without the flag and without a terminal, the description stays empty and its key is left out
    // of the request.
    if (flags.description) {
        s.description = *flags.description;
    } else if (interactive) {
        VELTO_TRY_ASSIGN(
            description,
            input_optional_text("Campaign description (optional, used as outreach context)",
                                std::nullopt));
        s.description = std::move(description);
    }

    print_out("\n{}\n", style::dim("  Creating campaign project..."));
    return create_campaign(s);
}

// The flags are not read. The summary printed here must match the settings filled in below, for
// example Mon-Fri 09:00-20:00.
Result<std::string> create_default_campaign(const std::string& project_name,
                                            const CreateFlags& /*flags*/, ProjectConfig& record) {
    const Timezone tz = system_timezone();
    const std::string today = today_in_timezone(tz);
    const Shown settings = settings_line("Timezone:", timezone_name(tz)) +
                           settings_line("Calling windows:", "Mon-Fri 9:00 AM - 8:00 PM") +
                           settings_line("Max concurrency:", "1") +
                           settings_line("Max attempts:", "1") +
                           settings_line("Start date:", today);
    print_out("\n{}\n", settings);

    // Origin numbers are always chosen interactively on this path.
    VELTO_TRY_ASSIGN(numbers, select_origin_numbers());
    set_phone_from(record, numbers);

    print_out("\n{}\n", style::dim("  Creating campaign project..."));
    CampaignSettings s;
    s.name = project_name;
    s.origin_phone_numbers = std::move(numbers);
    s.start_date = today;
    for (Weekday day : {Weekday::Monday, Weekday::Tuesday, Weekday::Wednesday, Weekday::Thursday,
                        Weekday::Friday}) {
        s.calling_windows.push_back({day, "09:00", "20:00"});
    }
    s.max_concurrency = 1;
    s.max_attempts = 1;
    s.retry_delay_s = kDefaultRetryDelay;
    s.timezone = tz;
    return create_campaign(s);
}

}  // namespace velto
