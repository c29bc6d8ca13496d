/*
 * Tests two phone helpers. The first resolves a phone value: a literal starting with `+` is
 * trimmed of blanks at both ends, including non-ASCII blanks, and is then kept as it is. Any other
 * input is refused with a fixed message followed by the raw input. The second reads a string
 * `phone_number` field out of a JSON item.
 */
#include <gtest/gtest.h>

#include <string>

#include "numbers/numbers.h"

namespace velto {
namespace {

TEST(PhoneValue, LiteralsAreTrimmedAndAnythingElseRefused) {
    struct Case {
        std::string value;
        std::string expected;
        bool ok;
    };
    const std::string refusal = "phone value must be E.164 (start with +), `any`, or `buy`; got: ";
    const Case cases[] = {
        {"+15551234567", "+15551234567", true},
        {"  +15551234567\t\n", "+15551234567", true},
        {"\u00a0\u3000+44 20 7946\u2003", "+44 20 7946", true},
        {"+", "+", true},
        {"+not-a-number", "+not-a-number", true},
        {"15551234567", refusal + "15551234567", false},
        {"", refusal, false},
        {"   ", refusal + "   ", false},
        {" an y ", refusal + " an y ", false},
        {"anything", refusal + "anything", false},
        {"\u00a0purchase", refusal + "\u00a0purchase", false},
    };
    for (const auto& c : cases) {
        auto got = resolve_phone_value(c.value, false);
        ASSERT_EQ(got.ok(), c.ok) << c.value;
        // A failed result is compared by its error text, so each refusal case carries the whole
        // message with the untrimmed input appended.
        EXPECT_EQ(got ? *got : got.error_text(), c.expected) << c.value;
    }
}

TEST(PhoneValue, NumberOfAnItem) {
    EXPECT_EQ(phone_number_of_item({{"phone_number", "+1"}, {"id", 3}}), "+1");
    for (const auto& item : {nlohmann::json::parse(R"({"phone_number": null})"),
                             nlohmann::json::parse(R"({"phone_number": 15551234567})"),
                             nlohmann::json::parse(R"({"number": "+1"})"),
                             nlohmann::json::parse(R"(["+1"])"), nlohmann::json("+1")}) {
        // Null, a number, a different key, an array and a bare string all give no number. Only a
        // string under `phone_number` in an object counts.
        EXPECT_EQ(phone_number_of_item(item), std::nullopt) << item.dump();
    }
}

}  // namespace
}  // namespace velto
