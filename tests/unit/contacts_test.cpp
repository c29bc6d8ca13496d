/*
 * Unit tests for contact import: CsvReader splits text into records, and read_contacts_csv,
 * read_contacts_json and read_contacts_jsonl turn CSV, a JSON array or JSON Lines into a
 * ContactList. finish_upload_body then serializes that list into the upload body. Most tests
 * compare either exact error text or the exact body, so key order, which fields are left out, and
 * error wording are all fixed here. The local helpers read_all and sent drain a reader or parse a
 * body back. The remaining tests cover rejected_entry_rows and the text helpers
 * trim_unicode_whitespace and is_valid_utf8.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "contacts/contacts.h"
#include "contacts/csv_reader.h"
#include "contacts/text.h"

namespace velto {
namespace {

using Records = std::vector<std::vector<std::string>>;

// Drains a CsvReader. next_record gives a Result<bool>: an error is passed on, false means the
// input is used up, and true means fields holds the next record.
Result<Records> read_all(std::string_view text) {
    CsvReader reader(text);
    Records out;
    std::vector<std::string_view> fields;
    for (;;) {
        auto more = reader.next_record(fields);
        // Returns the reader's error as is, so callers see the reader's own wording.
        if (!more) return more.error();
        if (!*more) return out;
        // Copies each view into an owned string, so the result does not depend on the reader or
        // the text once the loop moves on.
        out.emplace_back(fields.begin(), fields.end());
    }
}

TEST(CsvReader, Records) {
    struct Case {
        const char* name;
        std::string text;
        Records want;
    };
    // Lone CR and CRLF both end a record, as LF does. A quote inside an unquoted field is plain
    // text. Text after a closing quote is joined onto the field: "ab"cd gives abcd. Blank lines
    // yield no record, but spaces inside fields are kept.
    const Case cases[] = {
        {"plain", "a,b\n1,2\n", {{"a", "b"}, {"1", "2"}}},
        {"no final line end", "a,b\n1,2", {{"a", "b"}, {"1", "2"}}},
        {"crlf and lone cr", "a,b\r\n1,2\r3,4", {{"a", "b"}, {"1", "2"}, {"3", "4"}}},
        {"empty fields", ",x,\n", {{"", "x", ""}}},
        {"quoted comma", "\"a,b\",c\n", {{"a,b", "c"}}},
        {"doubled quotes", "\"say \"\"hi\"\"\",z\n", {{"say \"hi\"", "z"}}},
        {"line breaks inside quotes", "\"l1\nl2\r\nl3\",x\n", {{"l1\nl2\r\nl3", "x"}}},
        {"empty quoted field", "\"\",\"\"\"\"\n", {{"", "\""}}},
        {"quote inside unquoted field", "ab\"c,d\n", {{"ab\"c", "d"}}},
        {"text after closing quote", "\"ab\"cd,e\n", {{"abcd", "e"}}},
        {"doubled quote then trailing text", "\"a\"\"b\"c,d\n", {{"a\"bc", "d"}}},
        {"blank lines skipped", "\n\na\n\r\n\nb\n\n", {{"a"}, {"b"}}},
        {"blanks kept", " a , b \n", {{" a ", " b "}}},
        {"empty text", "", {}},
    };
    for (const auto& c : cases) {
        auto got = read_all(c.text);
        ASSERT_TRUE(got.ok()) << c.name << ": " << got.error_text();
        EXPECT_EQ(*got, c.want) << c.name;
    }
}

// Each field here holds a doubled quote, so its value cannot be a plain slice of the input.
// Checking the first of 200 such fields after the last one is read shows that later fields do not
// invalidate earlier views.
TEST(CsvReader, QuotedFieldsSurviveLaterCopies) {
    // Several copied fields in one record: earlier views must stay valid.
    std::string text;
    // Builds "x""0","x""1",… on one line, so each field reads back as x"<i>.
    for (int i = 0; i < 200; ++i)
        text += (i ? "," : "") + std::string("\"x\"\"") + std::to_string(i) + "\"";
    text += "\n";
    auto got = read_all(text);
    ASSERT_TRUE(got.ok());
    ASSERT_EQ((*got)[0].size(), 200u);
    EXPECT_EQ((*got)[0][0], "x\"0");
    EXPECT_EQ((*got)[0][199], "x\"199");
}

TEST(CsvReader, Errors) {
    CsvReader reader("a,b\n1,2,3\n");
    std::vector<std::string_view> fields;
    ASSERT_TRUE(reader.next_record(fields).ok());
    // The width check is set only after the header is read, so the header itself is never
    // measured. The next record has 3 fields and fails with the count from both sides.
    reader.expect_fields(2);
    auto bad = reader.next_record(fields);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error_text(), "found record with 3 fields, but the header has 2 fields");

    // A quote left open until the end of the text is an error and not a field running to the end.
    auto open = read_all("a,\"never closed\n1,2\n");
    ASSERT_FALSE(open.ok());
    EXPECT_EQ(open.error_text(), "unterminated quoted field");
}

// The contacts of a list as the server receives them.
nlohmann::json sent(const ContactList& list) {
    // Parses the serialized body back, so a test can check single values without matching the
    // whole string.
    return nlohmann::json::parse(finish_upload_body(list))["contacts"];
}

TEST(ContactsCsv, ReadsContacts) {
    // The header names the phone column Phone_Number, and it is still found, so matching that
    // header ignores case. The header also has both Name and name. Row 2 has an empty phone-free
    // first field, and row 3 has a quoted field with a line break and a phone padded with
    // non-ASCII blanks.
    auto got = read_contacts_csv(
        "\xEF\xBB\xBFName,Phone_Number,city,name\n"
        "Ann,\" +15550001111 \",\"Paris, FR\",\n"
        ",+15550002222,,later\n"
        "\"Bo \"\"B\"\"\",\xE2\x80\x83+15550003333\xC2\xA0,\"a\nb\",x\n");
    ASSERT_TRUE(got.ok()) << got.error_text();
    EXPECT_EQ(got->count, 3u);
    // Keys in byte order, empty fields left out, a later non-empty duplicate header wins,
    // the phone trimmed of Unicode blanks; no data object when nothing is left.
    EXPECT_EQ(
        finish_upload_body(*got),
        R"({"contacts":[)"
        R"({"phone_number":"+15550001111","data":{"Name":"Ann","city":"Paris, FR"}},)"
        R"({"phone_number":"+15550002222","data":{"name":"later"}},)"
        R"({"phone_number":"+15550003333","data":{"Name":"Bo \"B\"","city":"a\nb","name":"x"}}]})");

    // An empty name gives no data key, and an empty data object is dropped, so the contact is only
    // its phone.
    auto bare = read_contacts_csv("phone_number,name\n+1,\n");
    ASSERT_TRUE(bare.ok());
    EXPECT_EQ(finish_upload_body(*bare), R"({"contacts":[{"phone_number":"+1"}]})");
}

// Row numbers count the header as row 1, so the first data row is row 2. A header with a leading
// space before phone_number is not matched, so header names are not trimmed. Empty input fails as
// a missing column, not as a read error.
TEST(ContactsCsv, Errors) {
    struct Case {
        const char* text;
        const char* want;
    };
    const Case cases[] = {
        {"", "CSV must have a 'phone_number' column"},
        {"name, phone_number\nA,+1\n", "CSV must have a 'phone_number' column"},
        {"phone,name\n+1,A\n", "CSV must have a 'phone_number' column"},
        {"\"phone_number\n", "Failed to read CSV headers: unterminated quoted field"},
        {"phone_number,name\n+1,A\n,B\n", "Row 3 has empty phone_number"},
        {"phone_number,name\n+1,A\n   ,B\n", "Row 3 has empty phone_number"},
        {"phone_number,name\n+1,A\n+2,B,extra\n",
         "Failed to read CSV row 3: found record with 3 fields, but the header has 2 fields"},
        {"phone_number,name\n+1\n",
         "Failed to read CSV row 2: found record with 1 fields, but the header has 2 fields"},
        {"phone_number,name\n+1,\"open\n", "Failed to read CSV row 2: unterminated quoted field"},
    };
    for (const auto& c : cases) {
        auto got = read_contacts_csv(c.text);
        ASSERT_FALSE(got.ok()) << c.text;
        EXPECT_EQ(got.error_text(), c.want) << c.text;
    }
    // A header with no data rows is valid and yields zero contacts.
    auto empty = read_contacts_csv("phone_number\n");
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(empty->count, 0u);
}

// Entries are numbered from 0. Unlike the CSV header, the JSON key must be exactly phone_number.
// Bad modality values are reported with the type the parser saw. A number too large for a double
// fails the whole document under Invalid JSON, with no entry prefix.
TEST(ContactsJson, EntryErrors) {
    struct Case {
        const char* text;
        const char* want;
    };
    const Case cases[] = {
        {R"({"phone_number":"+1"})", "Expected a JSON array of contact objects"},
        {R"([{"phone_number":"+1"},{"name":"x"}])", "Entry 1: phone_number is required"},
        {R"([{"Phone_Number":"+1"}])", "Entry 0: phone_number is required"},
        {R"([{"phone_number":null}])", "Entry 0: phone_number must not be null"},
        {R"([{"phone_number":15550001111}])", "Entry 0: phone_number must be a string"},
        {R"([{"phone_number":""}])", "Entry 0: phone_number must not be empty"},
        {R"([3])", "Entry 0: expected a contact object"},
        {R"([{"phone_number":"+1","outreach_modalities":"SMS"}])",
         "Entry 0: invalid outreach_modalities: invalid type: string \"SMS\", expected a sequence"},
        {R"([{"phone_number":"+1","outreach_modalities":{}}])",
         "Entry 0: invalid outreach_modalities: invalid type: map, expected a sequence"},
        {R"([{"phone_number":"+1","outreach_modalities":["sms","email"]}])",
         "Entry 0: invalid outreach_modalities: unknown variant `email`, expected `sms`"},
        // Numbers are named as the parser reads them, though they are sent as written.
        {R"([{"phone_number":"+1","outreach_modalities":1.50}])",
         "Entry 0: invalid outreach_modalities: invalid type: floating point `1.5`, expected a "
         "sequence"},
        {R"([{"phone_number":"+1","outreach_modalities":123456789012345678901234567890}])",
         "Entry 0: invalid outreach_modalities: invalid type: floating point "
         "`1.2345678901234568e+29`, expected a sequence"},
        {R"([{"phone_number":"+1","outreach_modalities":-0}])",
         "Entry 0: invalid outreach_modalities: invalid type: integer `0`, expected a sequence"},
        {R"([{"phone_number":"+1","outreach_modalities":["sms",-9223372036854775809]}])",
         "Entry 0: invalid outreach_modalities: invalid type: floating point "
         "`-9.223372036854776e+18`, expected string or map"},
        {R"([{"phone_number":"+1","outreach_modalities":[18446744073709551615]}])",
         "Entry 0: invalid outreach_modalities: invalid type: integer `18446744073709551615`, "
         "expected string or map"},
        {R"([{"phone_number":"+1","outreach_modalities":{"sms":1E+400}}])",
         "Invalid JSON: number overflow parsing '1E+400'"},
        {R"([{"phone_number":1.5}])", "Entry 0: phone_number must be a string"},
    };
    for (const auto& c : cases) {
        auto got = read_contacts_json(c.text);
        ASSERT_FALSE(got.ok()) << c.text;
        EXPECT_EQ(got.error_text(), c.want) << c.text;
    }
    // Only the prefix is checked, because the parser's message goes on with position details.
    auto bad = read_contacts_json("[{\"phone_number\": }]");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error_text().rfind("Invalid JSON: parse error at line 1, column", 0), 0u)
        << bad.error_text();
}

TEST(ContactsJson, ModalitiesAndData) {
    // Unlike CSV, JSON phones are not trimmed, so " +1 " is sent as written. A single "sms" string
    // becomes ["sms"]. Duplicates in an array are kept. A map lists its keys, and a null value
    // still counts. A null modalities field is left out. Every other key, including Phone_Number,
    // goes into data, sorted by key, with nested values unchanged.
    auto got = read_contacts_json(R"([
        {"phone_number":" +1 ","z":1,"a":{"k":[true,null]},"outreach_modalities":"sms"},
        {"phone_number":"+2","outreach_modalities":["sms","sms"]},
        {"phone_number":"+3","outreach_modalities":{"sms":null}},
        {"phone_number":"+4","outreach_modalities":null,"Phone_Number":"x"}
    ])");
    ASSERT_TRUE(got.ok()) << got.error_text();
    EXPECT_EQ(got->count, 4u);
    EXPECT_EQ(
        finish_upload_body(*got),
        R"({"contacts":[)"
        R"({"phone_number":" +1 ","data":{"a":{"k":[true,null]},"z":1},"outreach_modalities":["sms"]},)"
        R"({"phone_number":"+2","outreach_modalities":["sms","sms"]},)"
        R"({"phone_number":"+3","outreach_modalities":["sms"]},)"
        R"({"phone_number":"+4","data":{"Phone_Number":"x"}}]})");
}

TEST(ContactsJsonl, LinesAreNumberedFromOne) {
    // Line numbers start at 1 and count blank lines. A CRLF-only line and leading spaces are
    // skipped, so two contacts come from three lines.
    auto ok = read_contacts_jsonl("{\"phone_number\":\"+1\"}\r\n\r\n  {\"phone_number\":\"+2\"}");
    ASSERT_TRUE(ok.ok()) << ok.error_text();
    EXPECT_EQ(ok->count, 2u);
    EXPECT_EQ(sent(*ok)[1]["phone_number"], "+2");

    auto broken = read_contacts_jsonl("\n{\"phone_number\": \n{\"phone_number\":\"+1\"}\n");
    ASSERT_FALSE(broken.ok());
    EXPECT_EQ(broken.error_text().rfind("Line 2: invalid JSON: ", 0), 0u) << broken.error_text();

    auto missing = read_contacts_jsonl("{\"phone_number\":\"+1\"}\n{}\n");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error_text(), "Line 2: phone_number is required");

    // A NUL byte does not end a line's contact early.
    const std::string nul_in_line = std::string("{\"phone_number\":\"+1\"}\0,{}\n", 26);
    // The 26-byte string keeps the NUL and the bytes after it, so the parser sees the whole line
    // and fails at column 22 instead of accepting the text before the NUL.
    auto cut = read_contacts_jsonl(nul_in_line);
    ASSERT_FALSE(cut.ok());
    EXPECT_EQ(cut.error_text(),
              "Line 1: invalid JSON: parse error at line 1, column 22: unexpected NUL byte outside "
              "a string");
}

TEST(ContactsUpload, EmptyListAndEmptyModalities) {
    EXPECT_EQ(finish_upload_body(ContactList{}), R"({"contacts":[]})");
    ContactList list;
    // An empty modality vector is still sent as [], while the empty data object is left out.
    append_contact(list, Contact{"+3", nlohmann::json::object(), std::vector<OutreachModality>{}});
    EXPECT_EQ(finish_upload_body(list),
              R"({"contacts":[{"phone_number":"+3","outreach_modalities":[]}]})");
}

TEST(ContactsUpload, CsvValuesRoundTripThroughTheBody) {
    // Every byte that JSON must escape, and text that it must not touch.
    std::string note = "tab\there \"q\" back\\slash \x01\x1f \xC3\xA9 /";
    std::string quoted;
    // CSV-quotes the note by doubling each quote. The read value should then equal note byte for
    // byte after the JSON round trip.
    for (char c : note)
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    auto got = read_contacts_csv("phone_number,note\n+1,\"" + quoted + "\"\n");
    ASSERT_TRUE(got.ok()) << got.error_text();
    EXPECT_EQ(sent(*got)[0]["data"]["note"], note);
}

TEST(ContactsUpload, RejectedRows) {
    // A phone that is not a string, or an entry that is not an object, shows "(unknown)". A
    // missing reason shows "unknown reason". Every entry still gets a row, so the count stays 4.
    auto rows = rejected_entry_rows(nlohmann::json::parse(
        R"([{"phone_number":"+1","reason":"bad"},{"phone_number":5},"x",{"reason":"r"}])"));
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].phone, "+1");
    EXPECT_EQ(rows[0].reason, "bad");
    EXPECT_EQ(rows[1].phone, "(unknown)");
    EXPECT_EQ(rows[1].reason, "unknown reason");
    EXPECT_EQ(rows[2].phone, "(unknown)");
    EXPECT_EQ(rows[3].reason, "r");
}

TEST(Text, TrimAndUtf8) {
    // Blanks are removed only at the ends, so the inner space in "a b" stays. A non-blank
    // multibyte character is untouched. A string of only blanks becomes empty.
    EXPECT_EQ(trim_unicode_whitespace("\xE3\x80\x80 a b\t\xE2\x80\xA8"), "a b");
    EXPECT_EQ(trim_unicode_whitespace("\xC3\xA9"), "\xC3\xA9");
    EXPECT_EQ(trim_unicode_whitespace(" \xC2\xA0 "), "");
    EXPECT_TRUE(is_valid_utf8("plain \xC3\xA9 \xF0\x9F\x98\x80"));
    // Each string breaks UTF-8 in a different way. The last puts one bad byte after eight valid
    // ASCII bytes.
    for (std::string_view bad :
         {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF5\x80\x80\x80", "abcdefgh\xFF"}) {
        EXPECT_FALSE(is_valid_utf8(bad)) << bad;
    }
}

}  // namespace
}  // namespace velto
