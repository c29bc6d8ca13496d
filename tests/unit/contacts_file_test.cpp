// Reading a contacts file gives exactly what reading its text gives, however the file comes in
// pieces; what is sent is what was checked, and a file that changes while it is read fails
// rather than slipping through.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "contacts/contacts.h"
#include "contacts/text.h"
#include "platform/file_reader.h"
#include "scaffold_test_support.h"

namespace velto {
namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary folder; write puts text into a file there and returns its path.
class ContactsFile : public ::testing::Test {
  protected:
    fs::path write(const std::string& name, const std::string& text) {
        fs::path path = dir_ / name;
        testing_support::write_text(path, text);
        return path;
    }

    testing_support::TempDir tmp_;
    // Members initialize in declaration order, so dir_ must stay declared after tmp_, whose path
    // it reads.
    const fs::path dir_ = tmp_.path();
};

// Rows until the text passes `size` bytes; every row holds a two-byte character, so some row
// straddles each block boundary of the passes over the file.
std::string big_csv(std::size_t size) {
    // Starts with a UTF-8 byte-order mark and a header whose phone column is not in lower case.
    std::string text = "\xEF\xBB\xBFPhone_Number,name,notes\n";
    // Each row has a quoted notes field with doubled quotes and an embedded newline, and the
    // phones count up from +15551000000.
    for (std::size_t i = 0; text.size() < size; ++i) {
        text += "+1555" + std::to_string(1000000 + i) + ",J\xC3\xA9r\xC3\xB4me " +
                std::to_string(i) + ",\"said \"\"hi\"\",\nthen left\"\n";
    }
    return text;
}

TEST_F(ContactsFile, FileMatchesItsText) {
    struct Case {
        const char* name;
        std::string text;
    };
    // Each text is read once from a file and once in memory. Both results must agree on success
    // and then on count and body, or else on the error text. The 20 MiB text and the 5 MiB quoted
    // field span many reads.
    const Case cases[] = {
        {"empty file", ""},
        {"header only", "phone_number,name\n"},
        {"small", "phone_number,name\n+15550001,Ann\n+15550002,\n"},
        {"bad row", "phone_number,name\n+15550001\n"},
        {"larger than several pieces", big_csv(std::size_t{20} << 20)},
        {"a record longer than several pieces",
         "phone_number,notes\n+1,\"" + std::string(std::size_t{5} << 20, 'x') + "\"\"\"\n+2,y\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto from_file = read_contacts_file(write("c.csv", c.text));
        auto from_text = read_contacts_csv(c.text);
        ASSERT_EQ(bool(from_file), bool(from_text));
        if (from_file) {
            EXPECT_EQ(from_file->count, from_text->count);
            EXPECT_TRUE(from_file->body == from_text->body);
        } else {
            EXPECT_EQ(from_file.error_text(), from_text.error_text());
        }
    }
}

TEST_F(ContactsFile, InvalidUtf8IsFoundInAnyPiece) {
    std::string text = big_csv(std::size_t{12} << 20);
    text += "+15559999,\xC3(\n";  // a broken sequence well past the first piece
    const fs::path path = write("bad.csv", text);
    // The file error names the path and uses the same UTF-8 wording as the in-memory readers.
    auto got = read_contacts_file(path);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error_text(),
              "Failed to read " + path.string() + ": stream did not contain valid UTF-8");
}

TEST_F(ContactsFile, NotARegularFile) {
    fs::create_directory(dir_ / "folder.csv");
    auto got = read_contacts_file(dir_ / "folder.csv");
    ASSERT_FALSE(got);
    // Only the leading "Failed to read <path>" is checked; the rest of the message is left open.
    EXPECT_EQ(got.error_text().rfind("Failed to read " + (dir_ / "folder.csv").string(), 0), 0u);
}

// A read's outcome as one text: the upload body, or the error prefixed with "error: ".
std::string outcome(const Result<ContactList>& read) {
    // finish_upload_body turns a read list into the text that would be sent, so equal outcomes
    // mean equal bodies.
    if (!read) return "error: " + read.error_text();
    return finish_upload_body(*read);
}

std::string whole_text_outcome(ContactsFormat format, const std::string& text) {
    switch (format) {
        case ContactsFormat::Csv:
            return outcome(read_contacts_csv(text));
        case ContactsFormat::Json:
            return outcome(read_contacts_json(text));
        case ContactsFormat::Jsonl:
            return outcome(read_contacts_jsonl(text));
    }
    // Reached only for a value outside the three enumerators.
    return "";
}

// A stand-in for an open file that hands out `text` at most `piece` bytes per read; a read
// past `fail_after` bytes fails with "Input/output error".
struct Pieces {
    Pieces(std::string text_, std::size_t piece_, std::optional<std::size_t> fail_after_ = {})
        : text(std::move(text_)), piece(piece_), fail_after(fail_after_) {}

    std::string text;
    std::size_t piece;
    std::optional<std::size_t> fail_after;
    // Counts the bytes handed out so far. Only += moves it, so a Pieces reads its text through
    // once.
    std::size_t at = 0;

    // size is the length the source announces, which may differ from text to mimic a file that
    // changed. The reader captures this, so the Pieces must outlive the source.
    ContactsSource source(std::uint64_t size) {
        return {size, [this](char* buf, std::size_t len) -> Result<std::size_t> {
                    // Once at reaches fail_after, every later read fails.
                    if (fail_after && at >= *fail_after) return error("Input/output error");
                    // n is 0 once the text is used up, which ends the input. For example, len 100,
                    // piece 5 and 3 bytes left give n = 3.
                    const std::size_t n = std::min({len, piece, text.size() - at});
                    text.copy(buf, n, at);
                    at += n;
                    return n;
                }};
    }
    // Announces the true length of text.
    ContactsSource source() { return source(text.size()); }
};

TEST(ContactsSource, PiecesOfAnySizeReadAsTheWholeText) {
    struct Case {
        const char* name;
        ContactsFormat format;
        std::string text;
    };
    const Case cases[] = {
        {"csv: marks, quotes, line ends and characters of every length", ContactsFormat::Csv,
         "\xEF\xBB\xBFName,Phone_Number,city,name\r\n"
         "Ann,\" +15550001111 \",\"Paris, FR\",\r\n\n"
         ",+15550002222,,later\r"
         "\"Bo \"\"B\"\"\",\xE2\x80\x83+15550003333\xC2\xA0,\"a\nb\",\xF0\x9F\x98\x80x\n"
         "\"\"\"\",+4,\"ab\"cd,\"\"\r\n"
         "\xC3\xA9,+5,,"},
        {"csv: a byte-order mark alone", ContactsFormat::Csv, "\xEF\xBB\xBF"},
        {"csv: an empty file", ContactsFormat::Csv, ""},
        {"csv: a header only, with no line end", ContactsFormat::Csv, "\n\nphone_number,x"},
        {"csv: a short row", ContactsFormat::Csv, "phone_number,x\n+1,a\n+2,b\n+3\n+4,c\n"},
        {"csv: an empty phone", ContactsFormat::Csv, "phone_number,x\n+1,a\n \xC2\xA0,b\n"},
        {"csv: an unclosed quote", ContactsFormat::Csv, "phone_number,x\n+1,\"a\n+2,b\n"},
        {"json", ContactsFormat::Json,
         "[{\"phone_number\":\"+1\",\"n\":1.50,\"s\":\"\xC3\xA9\xF0\x9F\x98\x80\"},"
         "{\"phone_number\":\"+2\"}]"},
        {"json lines", ContactsFormat::Jsonl,
         "{\"phone_number\":\"+1\",\"n\":-0}\r\n\n{\"phone_number\":\"\xE2\x80\x83\"}"},
    };
    for (const Case& c : cases) {
        // The whole-text result is the reference. Each piece size from 1 to 64 must match it,
        // which splits multi-byte characters, CRLF pairs and doubled quotes across reads.
        const std::string want = whole_text_outcome(c.format, c.text);
        for (std::size_t piece : {1, 2, 3, 4, 5, 7, 13, 64}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            Pieces file{c.text, piece};
            EXPECT_EQ(outcome(read_contacts(file.source(), c.format, "f")), want);
        }
    }
}

// Whatever the text would have failed with, a file that cannot be read fails as that.
TEST(ContactsSource, AFileThatCannotBeReadFailsAsSuch) {
    // The row ",b", third line of the text, is what the clean case reports as Row 3.
    const std::string rows = "phone_number,x\n+1,a\n,b\n+3,c\n";
    struct Case {
        const char* name;
        ContactsFormat format;
        Pieces file;
        std::uint64_t size;
        const char* want;
    };
    // A text shorter than its announced size runs out early and gives the cut-short error, while a
    // text of exactly the announced size with a bad sequence at its end gives the UTF-8 error. A
    // UTF-8 error also takes the place of the earlier empty-phone row. With piece 5 and fail_after
    // 10, the third read fails; {"[]", 1, 1} fails on its second read.
    const Case cases[] = {
        {"csv cut short",
         ContactsFormat::Csv,
         {rows, 5},
         rows.size() + 1,
         "error: Failed to read f: file was cut short while it was read"},
        {"csv cut short at a record's end",
         ContactsFormat::Csv,
         {"phone_number\n+1\n", 5},
         40,
         "error: Failed to read f: file was cut short while it was read"},
        {"json cut short",
         ContactsFormat::Json,
         {"[{\"phone_number\":\"+1\"}]", 5},
         30,
         "error: Failed to read f: file was cut short while it was read"},
        {"json lines cut short",
         ContactsFormat::Jsonl,
         {"{\"phone_number\":\"+1\"}\n", 5},
         30,
         "error: Failed to read f: file was cut short while it was read"},
        {"csv not UTF-8 after a bad row",
         ContactsFormat::Csv,
         {rows + "+4,\xFF\n", 5},
         rows.size() + 5,
         "error: Failed to read f: stream did not contain valid UTF-8"},
        {"csv not UTF-8 at its end",
         ContactsFormat::Csv,
         {"phone_number\n+1\xE2\x80", 5},
         17,
         "error: Failed to read f: stream did not contain valid UTF-8"},
        {"json lines not UTF-8",
         ContactsFormat::Jsonl,
         {"{\"phone_number\":\"\xC0\xAF\"}", 5},
         22,
         "error: Failed to read f: stream did not contain valid UTF-8"},
        {"csv read failure",
         ContactsFormat::Csv,
         {rows, 5, 10},
         rows.size(),
         "error: Failed to read f: Input/output error"},
        {"json read failure",
         ContactsFormat::Json,
         {"[]", 1, 1},
         2,
         "error: Failed to read f: Input/output error"},
        {"csv that reads cleanly",
         ContactsFormat::Csv,
         {rows, 5},
         rows.size(),
         "error: Row 3 has empty phone_number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The copy is needed because cases is const and reading advances at; each case starts from
        // offset 0.
        Pieces file = c.file;
        EXPECT_EQ(outcome(read_contacts(file.source(c.size), c.format, "f")), c.want);
    }
}

// The file on disk changes between two of its reads: what was read and checked is what is
// sent, and a file cut short fails. `change` runs once, after the first piece of 64 bytes.
TEST_F(ContactsFile, ChangesWhileTheFileIsReadNeverReachTheBody) {
    // The text is 458 bytes: an 18-byte header and 20 rows of 22 bytes. So offset 40 lies in the
    // first 64-byte read, offset 200 lies after it, and resizing to 100 or 0 leaves less than the
    // announced size.
    std::string text = "phone_number,name\n";
    for (int i = 0; i < 20; ++i)
        text += "+1555000" + std::to_string(1000 + i) + ",J\xC3\xA9r\xC3\xB4me\n";
    const auto overwrite = [](std::size_t offset, const std::string& bytes) {
        // Opening for both reading and writing overwrites bytes at offset without truncating the
        // rest of the file.
        return [=](const fs::path& path) {
            std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
            out.seekp(static_cast<std::streamoff>(offset));
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        };
    };
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> change;
        std::string want;
    };
    const Case cases[] = {
        {"cut short", [](const fs::path& path) { fs::resize_file(path, 100); },
         "error: Failed to read " + (dir_ / "c.csv").string() +
             ": file was cut short while it was read"},
        {"emptied", [](const fs::path& path) { fs::resize_file(path, 0); },
         "error: Failed to read " + (dir_ / "c.csv").string() +
             ": file was cut short while it was read"},
        {"bytes already read and checked", overwrite(40, "\xFF\xFE"),
         outcome(read_contacts_csv(text))},
        {"bytes not yet read", overwrite(200, "\xFF\xFE"),
         "error: Failed to read " + (dir_ / "c.csv").string() +
             ": stream did not contain valid UTF-8"},
        {"grown",
         [&](const fs::path& path) {
             // Bytes appended past the announced size are not read, so the body matches the
             // original text.
             std::ofstream(path, std::ios::app | std::ios::binary) << "+2,late\n";
         },
         outcome(read_contacts_csv(text))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = write("c.csv", text);
        auto reader = platform::FileReader::open(path);
        ASSERT_TRUE(reader);
        bool changed = false;
        // size() is taken before the first read, so later changes do not alter the announced
        // length.
        const ContactsSource source{reader->size(), [&](char* buf, std::size_t len) {
                                        auto got =
                                            reader->read(buf, std::min<std::size_t>(len, 64));
                                        // change runs after the first read has filled buf, so an
                                        // overwrite at offset 40 cannot reach bytes already read.
                                        if (!changed) c.change(path);
                                        changed = true;
                                        return got;
                                    }};
        EXPECT_EQ(outcome(read_contacts(source, ContactsFormat::Csv, path.string())), c.want);
    }
}

// The word-at-a-time searches against a byte-by-byte one: every byte value at every offset of a
// word and of the tail, among fillers that trip such tricks (high bytes, near misses).
TEST(ByteSearch, MatchesAPlainScan) {
    // Returns the text's size when nothing matches, the not-found result the word-at-a-time
    // searches are compared against.
    auto plain = [](std::string_view text, std::size_t from, auto hit) {
        for (std::size_t i = from; i < text.size(); ++i) {
            if (hit(static_cast<unsigned char>(text[i]))) return i;
        }
        return text.size();
    };
    // Bytes a JSON string must escape: controls below 0x20, quote and backslash.
    auto escape = [](unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; };
    auto field_end = [](unsigned char c) { return c == ',' || c == '\n' || c == '\r'; };
    for (unsigned char filler : {'a', '\x80', '\xA2', '\xDC', '\xFF', '!', '#', '-', '\x20'}) {
        for (int value = 0; value < 256; ++value) {
            // A length of 19 leaves a partial tail for word sizes of 2, 4 or 8 bytes, and a start
            // of 3 is aligned to none of them.
            for (std::size_t at = 0; at < 19; ++at) {
                std::string text(19, static_cast<char>(filler));
                // Every byte value goes at every position, including values equal to the filler.
                text[at] = static_cast<char>(value);
                for (std::size_t from : {std::size_t{0}, std::size_t{3}}) {
                    ASSERT_EQ(find_json_escape(text, from), plain(text, from, escape))
                        << "byte " << value << " at " << at << " filler " << int(filler);
                    ASSERT_EQ(find_csv_field_end(text, from), plain(text, from, field_end))
                        << "byte " << value << " at " << at << " filler " << int(filler);
                }
            }
        }
    }
}

}  // namespace
}  // namespace velto
