// Reading a CSV contacts file from disk must give exactly what reading its text gives, however
// the file is passed over in blocks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "contacts/contacts.h"
#include "contacts/text.h"
#include "platform/mapped_file.h"
#include "scaffold_test_support.h"

namespace velto {
namespace {

namespace fs = std::filesystem;

class ContactsFile : public ::testing::Test {
  protected:
    fs::path write(const std::string& name, const std::string& text) {
        fs::path path = dir_ / name;
        testing_support::write_text(path, text);
        return path;
    }

    testing_support::TempDir tmp_;
    const fs::path dir_ = tmp_.path();
};

// Rows until the text passes `size` bytes; every row holds a two-byte character, so some row
// straddles each block boundary of the passes over the file.
std::string big_csv(std::size_t size) {
    std::string text = "\xEF\xBB\xBFPhone_Number,name,notes\n";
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
    const Case cases[] = {
        {"empty file", ""},
        {"header only", "phone_number,name\n"},
        {"small", "phone_number,name\n+15550001,Ann\n+15550002,\n"},
        {"bad row", "phone_number,name\n+15550001\n"},
        {"larger than several blocks", big_csv(std::size_t{20} << 20)},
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

TEST_F(ContactsFile, InvalidUtf8IsFoundInAnyBlock) {
    std::string text = big_csv(std::size_t{12} << 20);
    text += "+15559999,\xC3(\n";  // a broken sequence well past the first block
    const fs::path path = write("bad.csv", text);
    auto got = read_contacts_file(path);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error_text(),
              "Failed to read " + path.string() + ": stream did not contain valid UTF-8");
}

TEST_F(ContactsFile, NotARegularFile) {
    fs::create_directory(dir_ / "folder.csv");
    auto got = read_contacts_file(dir_ / "folder.csv");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error_text().rfind("Failed to read " + (dir_ / "folder.csv").string(), 0), 0u);
}

TEST_F(ContactsFile, ReleasedPagesReadBackUnchanged) {
    const std::string text = big_csv(std::size_t{1} << 20);
    auto mapped = platform::MappedFile::open(write("m.csv", text));
    ASSERT_TRUE(mapped);
    mapped->release_before(text.size() / 2);
    mapped->release_before(text.size() + 4096);  // past the end is harmless
    EXPECT_TRUE(mapped->text() == text);
}

// The word-at-a-time searches against a byte-by-byte one: every byte value at every offset of a
// word and of the tail, among fillers that trip such tricks (high bytes, near misses).
TEST(ByteSearch, MatchesAPlainScan) {
    auto plain = [](std::string_view text, std::size_t from, auto hit) {
        for (std::size_t i = from; i < text.size(); ++i) {
            if (hit(static_cast<unsigned char>(text[i]))) return i;
        }
        return text.size();
    };
    auto escape = [](unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; };
    auto field_end = [](unsigned char c) { return c == ',' || c == '\n' || c == '\r'; };
    for (unsigned char filler : {'a', '\x80', '\xA2', '\xDC', '\xFF', '!', '#', '-', '\x20'}) {
        for (int value = 0; value < 256; ++value) {
            for (std::size_t at = 0; at < 19; ++at) {
                std::string text(19, static_cast<char>(filler));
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
