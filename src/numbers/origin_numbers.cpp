/*
 * Resolves the phone numbers the `create` flow needs. An explicit value goes through
 * resolve_phone_value. Otherwise the owned numbers from fetch_owned_numbers are offered in a menu
 * with a buy entry appended, and that choice may call the purchase helpers. When the list cannot
 * be had, the agent menu still offers buying, while the campaign path first asks whether to
 * continue without numbers.
 */
#include "numbers/origin_numbers.h"

#include <cstdio>

#include "numbers/numbers.h"
#include "project/project_config.h"
#include "prompt/prompt.h"
#include "ui/output.h"
#include "ui/style.h"

namespace velto {
namespace {

constexpr const char* kBuyEntry = "Buy a new number";
constexpr const char* kNoNumberEntry = "(No number)";

}  // namespace

Result<void> prompt_agent_phone(ProjectConfig& record, const std::optional<std::string>& phone,
                                bool interactive) {
    if (phone) {
        // interactive doubles as warn_only, so an interactive `buy` that fails prints a warning
        // and then returns the `buy` error.
        VELTO_TRY_ASSIGN(number, resolve_phone_value(*phone, interactive));
        record.phone_number = number;
        return success();
    }
    // Non-interactive with no --phone leaves the record unchanged.
    if (!interactive) return success();

    auto owned = fetch_owned_numbers();
    if (!owned) {
        print_out("  {} you can add a number later with {}.\n", style::yellow("Note:"),
                  style::cyan("velto numbers buy"));
    }
    const std::vector<std::string> numbers = owned.value_or(std::vector<std::string>{});
    std::vector<Shown> items;
    items.reserve(numbers.size() + 2);
    for (const auto& n : numbers)
        items.push_back(one_line(format_phone(n)));
    items.push_back(shown(kBuyEntry));
    items.push_back(shown(kNoNumberEntry));
    // The menu lists owned numbers, then buy, then no number. With two owned numbers, index 0 or 1
    // picks one, 2 buys and 3 leaves the record unset.
    VELTO_TRY_ASSIGN(index, select_index("Phone number for the agent", items, 0));
    if (index < numbers.size()) {
        record.phone_number = numbers[index];
    } else if (index == numbers.size()) {
        VELTO_TRY_ASSIGN(bought, provision_phone_number(true));
        // A failed purchase has already printed a warning and leaves the number unset.
        if (bought) record.phone_number = *bought;
    }
    return success();
}

Result<std::vector<std::string>> resolve_origin_numbers(const std::vector<std::string>& values,
                                                        bool interactive) {
    std::vector<std::string> numbers;
    for (const auto& value : values) {
        VELTO_TRY_ASSIGN(number, resolve_phone_value(value, interactive));
        numbers.push_back(number);
    }
    return numbers;
}

Result<std::vector<std::string>> select_origin_numbers() {
    auto owned = fetch_owned_numbers();
    if (!owned) {
        print_out("  {} outbound campaigns require a phone number to place calls.\n",
                  style::red("Required:"));
        print_out("  Log in with {} then add one with {}.\n", style::cyan("velto login"),
                  style::cyan("velto numbers buy"));
        VELTO_TRY_ASSIGN(go_on, confirm("Continue without a phone number for now?", true));
        if (!go_on) return error("Phone number required for outbound campaigns.");
        return std::vector<std::string>{};
    }
    if (owned->empty()) {
        print_out("  {}\n", style::dim("You don't have any Velto phone numbers yet."));
    }
    std::vector<Shown> items;
    for (const auto& n : *owned)
        items.push_back(one_line(format_phone(n)));
    items.push_back(shown(kBuyEntry));

    std::vector<std::size_t> ticked;
    // Asks again until at least one entry is ticked or the user cancels.
    while (true) {
        VELTO_TRY_ASSIGN(
            chosen, multi_select("Origin phone numbers (space to select, enter to continue)", items,
                                 std::vector<bool>(items.size(), false)));
        if (!chosen.empty()) {
            ticked = chosen;
            break;
        }
        print_out("  {} outbound campaigns require at least one phone number.\n",
                  style::red("Required:"));
        VELTO_TRY_ASSIGN(cancel, confirm("Cancel campaign creation?", false));
        if (cancel) return error("Campaign creation cancelled.");
    }

    std::vector<std::string> numbers;
    for (std::size_t index : ticked) {
        // Any index past the owned numbers is the buy entry; a failed purchase is warned about and
        // skipped, so the result can be shorter than the ticked list.
        if (index < owned->size()) {
            numbers.push_back((*owned)[index]);
            continue;
        }
        auto bought = buy_phone_number();
        if (bought) {
            numbers.push_back(*bought);
        } else {
            print_out("  {} could not buy number: {}\n", style::yellow("Warning:"), bought.error());
        }
    }
    return numbers;
}

}  // namespace velto
