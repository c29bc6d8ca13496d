// Reading JSON text and the fields of its records, with the error texts every reader shares:
// "missing field `url`", "invalid type: string \"x\", expected a boolean", ...
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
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

// The parser keeps the last of two equal keys silently, while the reader of a record refuses
// a field given twice ("duplicate field `cache_hit`"); keys it does not read may repeat. A
// document is the parsed value with what the parser dropped: where keys repeated.
// NOLINTNEXTLINE(bugprone-exception-escape): json() cannot throw; the check sees a dead branch
struct JsonDocument {
    nlohmann::json value;
    // The keys each object repeated, in the order their repeats came, by the object's JSON
    // pointer ("" for the value itself, "/status", "/artifacts/0"). Only the objects the value
    // still holds count: a member given twice drops what its first value had repeated.
    std::map<std::string, std::vector<std::string>, std::less<>> repeated_keys{};
};
// parse_json_text, noting the repeated keys.
Result<JsonDocument> parse_json_document(std::string_view text);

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

// A value of a document and its place there, so that reading it as a record can tell a field
// the text gave twice. Made from a bare value (one built in memory), it knows of no repeats.
// It refers to the document or value it was made from, which must outlive it.
class JsonRecord {
  public:
    // Implicit, so that a reader takes a document and a bare value alike.
    JsonRecord(const JsonDocument& doc) : value_(&doc.value), repeated_(&doc.repeated_keys) {}
    JsonRecord(const nlohmann::json& value) : value_(&value) {}

    const nlohmann::json& value() const { return *value_; }
    // The member `key` of this object, the element `index` of this array; it must be there.
    JsonRecord member(const std::string& key) const;
    JsonRecord element(std::size_t index) const;
    // Whether the text gave this object `key` more than once.
    bool repeats(std::string_view key) const;

  private:
    using RepeatedKeys = decltype(JsonDocument::repeated_keys);
    JsonRecord(const nlohmann::json& value, const RepeatedKeys* repeated, std::string pointer)
        : value_(&value), repeated_(repeated), pointer_(std::move(pointer)) {}

    const nlohmann::json* value_;
    const RepeatedKeys* repeated_ = nullptr;
    std::string pointer_;
};

// The field's value; nothing when the record lacks it. A field the text gave twice is
// "duplicate field `key`".
Result<std::optional<JsonRecord>> find_json_field(const JsonRecord& record, const JsonField& field);
TypeWording field_wording(const JsonField& field);

// A field's value is read by a reader of plain values, or by one of records (a record inside
// a record, whose own fields may repeat too).
template <class T>
using JsonReader = Result<T> (*)(const nlohmann::json&, const TypeWording&);
template <class T>
using JsonRecordReader = Result<T> (*)(const JsonRecord&, const TypeWording&);

template <class T>
Result<T> read_json_value(JsonReader<T> read, const JsonRecord& value, const TypeWording& wording) {
    return read(value.value(), wording);
}
template <class T>
Result<T> read_json_value(JsonRecordReader<T> read, const JsonRecord& value,
                          const TypeWording& wording) {
    return read(value, wording);
}
template <class Read>
using JsonFieldType =
    typename decltype(read_json_value(std::declval<Read>(), std::declval<const JsonRecord&>(),
                                      std::declval<const TypeWording&>()))::value_type;

// Absent: "missing field `key`".
template <class Read>
Result<JsonFieldType<Read>> required_field(const JsonRecord& record, const JsonField& field,
                                           Read read) {
    VELTO_TRY_ASSIGN(value, find_json_field(record, field));
    if (!value) return missing_field_error(field.key);
    return read_json_value(read, *value, field_wording(field));
}

// Absent or null: nothing.
template <class Read>
Result<std::optional<JsonFieldType<Read>>> optional_field(const JsonRecord& record,
                                                          const JsonField& field, Read read) {
    VELTO_TRY_ASSIGN(value, find_json_field(record, field));
    if (!value || value->value().is_null()) return std::optional<JsonFieldType<Read>>{};
    VELTO_TRY_ASSIGN(read_value, read_json_value(read, *value, field_wording(field)));
    return std::optional<JsonFieldType<Read>>(std::move(read_value));
}

// Absent: an empty value. A null is read like any other value (and is usually the wrong type).
template <class Read>
Result<JsonFieldType<Read>> defaulted_field(const JsonRecord& record, const JsonField& field,
                                            Read read) {
    VELTO_TRY_ASSIGN(value, find_json_field(record, field));
    if (!value) return JsonFieldType<Read>{};
    return read_json_value(read, *value, field_wording(field));
}

// read_json_list for a sequence of records: `read_item` takes each as a JsonRecord.
template <class ReadItem>
auto read_record_list(const JsonRecord& list, ReadItem read_item, const TypeWording& wording = {})
    -> Result<std::vector<std::decay_t<decltype(*read_item(list))>>> {
    if (!list.value().is_array()) return type_error(list.value(), "a sequence", wording);
    std::vector<std::decay_t<decltype(*read_item(list))>> out;
    out.reserve(list.value().size());
    for (std::size_t i = 0; i < list.value().size(); ++i) {
        auto read = read_item(list.element(i));
        if (!read) return read.error();
        out.push_back(std::move(*read));
    }
    return out;
}

// --- members of answers that are only shown or tested ----------------------------------------
// A member of another type counts as absent, as does any member of a value that is no object.

const nlohmann::json* json_member(const nlohmann::json& record, std::string_view key);
std::optional<std::string> text_member(const nlohmann::json& record, std::string_view key);
std::optional<bool> bool_member(const nlohmann::json& record, std::string_view key);
// A non-negative integer.
std::optional<std::uint64_t> count_member(const nlohmann::json& record, std::string_view key);

}  // namespace velto
