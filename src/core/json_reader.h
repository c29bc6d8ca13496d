// Reading JSON text and the fields of its records, with the error texts every reader shares:
// "missing field `url`", "invalid type: string \"x\", expected a boolean", ...
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace velto {

// --- parsing ---------------------------------------------------------------------------------

// Deeper nesting is refused: copying, printing or walking a parsed value recurses once per
// level, and a hostile file or answer would otherwise exhaust the stack.
inline constexpr int kMaxJsonDepth = 128;

// The one JSON parser of untrusted text: refuses nesting beyond kMaxJsonDepth ("nesting deeper
// than 128 levels") and a NUL byte outside a string ("parse error at line 1, column 8:
// unexpected NUL byte outside a string") before any value is built, else gives the parser's
// own message without its "[json.exception...]" tag. `watch`, when given, sees every parse event
// (nlohmann's parser callback; returning false drops that value).
Result<nlohmann::json> parse_json_text(std::string_view text,
                                       const nlohmann::json::parser_callback_t& watch = nullptr);

// The parser keeps the last of two equal keys silently; readers that refuse repeats pass
// `watch_duplicate_keys(state)` as the watch and then look at `state.first`.
struct DuplicateKeys {
    std::vector<std::set<std::string>> open_objects;
    std::optional<std::string> first;  // the first key met twice in one object
};
nlohmann::json::parser_callback_t watch_duplicate_keys(DuplicateKeys& state);

// An exception's message without nlohmann's "[json.exception...] " tag, its quoted token cut to
// kQuotedExcerptBytes.
std::string json_error_text(const std::exception& e);

// --- numbers as written ----------------------------------------------------------------------

// parse_json_text for values that are passed on rather than read: every number is held as the
// text it was written with, so 123456789012345678901234567890, 1.50 and -0 go on as written
// where the parser's own numbers would round or reshape them. Such a number is a binary value
// of subtype kNumberText; describe_json_value names it as the parser's number would be named,
// and append_json writes its text.
inline constexpr std::uint64_t kNumberText = 0x6e;  // "n"
Result<nlohmann::json> parse_json_keeping_numbers(std::string_view text);
// Whether `v` is a number held as its text.
bool is_number_text(const nlohmann::json& v);
// Compact JSON (no blanks, object keys in the map's byte order), as dump writes it, but with
// numbers held as text written as that text.
void append_json(std::string& out, const nlohmann::json& v);

// --- naming values in errors -----------------------------------------------------------------

// null, boolean `true`, integer `3`, floating point `1.5`, string "x", sequence, map.
std::string describe_json_value(const nlohmann::json& v);
// "invalid type: string \"x\", expected a boolean".
ErrorMessage invalid_type_error(const nlohmann::json& v, std::string_view expected);
// "missing field `url`".
ErrorMessage missing_field_error(std::string_view key);

// How a reader words a value of the wrong type.
struct TypeWording {
    // The field to name: "invalid type for `url`: expected a string". Empty: the value is
    // described instead: "invalid type: string \"x\", expected a string".
    std::string_view field;
    // Describes a value; a caller whose values stand in for kinds JSON lacks names those here.
    std::string (*describe)(const nlohmann::json&) = describe_json_value;
};
ErrorMessage type_error(const nlohmann::json& v, std::string_view expected,
                        const TypeWording& wording);

// --- values ----------------------------------------------------------------------------------

// Each takes a value of its kind, else gives the type error expecting "a string", "a boolean",
// "u32", "i64" or "a sequence". An integer out of range is "invalid value: integer `-1`,
// expected u32".
Result<std::string> read_json_text(const nlohmann::json& v, const TypeWording& wording = {});
Result<bool> read_json_bool(const nlohmann::json& v, const TypeWording& wording = {});
Result<std::uint32_t> read_json_u32(const nlohmann::json& v, const TypeWording& wording = {});
Result<std::int64_t> read_json_i64(const nlohmann::json& v, const TypeWording& wording = {});
Result<std::vector<std::string>> read_json_texts(const nlohmann::json& v,
                                                 const TypeWording& wording = {});

// A sequence whose items `read_item` (a value's Result) reads, stopping at the first failure.
template <class ReadItem>
auto read_json_list(const nlohmann::json& v, ReadItem read_item, const TypeWording& wording = {})
    -> Result<std::vector<std::decay_t<decltype(*read_item(v))>>> {
    if (!v.is_array()) return type_error(v, "a sequence", wording);
    std::vector<std::decay_t<decltype(*read_item(v))>> out;
    out.reserve(v.size());
    for (const auto& item : v) {
        auto read = read_item(item);
        if (!read) return read.error();
        out.push_back(std::move(*read));
    }
    return out;
}

// An object, else the type error naming the record: "invalid type: null, expected struct
// ProjectInfo".
Result<void> require_json_struct(const nlohmann::json& v, std::string_view record);

// A name-only enumeration: the name as a text, or an object whose one key is the name and whose
// value is null. Gives the name's index in `names`; else "unknown variant `x`, expected `sms`",
// "invalid length 2, expected a map with exactly one key", ...
Result<std::size_t> read_unit_variant(const nlohmann::json& value,
                                      std::span<const std::string_view> names);

// --- fields of a record ----------------------------------------------------------------------

// The two forms of record the field readers take.
enum class RecordForm {
    // An object; type errors describe the value: "invalid type: integer `5`, expected a string".
    Object,
    // An object, or an array of the fields in their order; type errors name the field:
    // "invalid type for `url`: expected a string". Any other value is "invalid type: expected a
    // map".
    ObjectOrArray,
};

struct JsonField {
    std::string_view key;
    std::size_t position = 0;  // its place in a record written as an array
    RecordForm form = RecordForm::Object;
};

// The field's value; nullptr when the record lacks it.
Result<const nlohmann::json*> find_json_field(const nlohmann::json& record, const JsonField& field);
TypeWording field_wording(const JsonField& field);

template <class T>
using JsonReader = Result<T> (*)(const nlohmann::json&, const TypeWording&);

// Absent: "missing field `key`".
template <class T>
Result<T> required_field(const nlohmann::json& record, const JsonField& field, JsonReader<T> read) {
    VELTO_TRY_ASSIGN(value, find_json_field(record, field));
    if (!value) return missing_field_error(field.key);
    return read(*value, field_wording(field));
}

// Absent or null: nothing.
template <class T>
Result<std::optional<T>> optional_field(const nlohmann::json& record, const JsonField& field,
                                        JsonReader<T> read) {
    VELTO_TRY_ASSIGN(value, find_json_field(record, field));
    if (!value || value->is_null()) return std::optional<T>{};
    VELTO_TRY_ASSIGN(read_value, read(*value, field_wording(field)));
    return std::optional<T>(std::move(read_value));
}

// Absent: an empty value. A null is read like any other value (and is usually the wrong type).
template <class T>
Result<T> defaulted_field(const nlohmann::json& record, const JsonField& field,
                          JsonReader<T> read) {
    VELTO_TRY_ASSIGN(value, find_json_field(record, field));
    if (!value) return T{};
    return read(*value, field_wording(field));
}

// --- members of answers that are only shown or tested ----------------------------------------
// A member of another type counts as absent, as does any member of a value that is no object.

const nlohmann::json* json_member(const nlohmann::json& record, std::string_view key);
std::optional<std::string> text_member(const nlohmann::json& record, std::string_view key);
std::optional<bool> bool_member(const nlohmann::json& record, std::string_view key);
// A non-negative integer.
std::optional<std::uint64_t> count_member(const nlohmann::json& record, std::string_view key);

}  // namespace velto
