#include "contacts/contacts.h"

#include <algorithm>
#include <exception>
#include <map>
#include <optional>
#include <utility>

#include "contacts/csv_reader.h"
#include "contacts/text.h"
#include "core/json_reader.h"
#include "platform/file_reader.h"

namespace velto {
namespace {

using nlohmann::json;

constexpr std::string_view kPhone = "phone_number";
constexpr std::string_view kModalities = "outreach_modalities";
constexpr std::string_view kPhoneOpen = "{\"phone_number\":";
constexpr std::string_view kDataKey = ",\"data\":";
constexpr std::string_view kDataKeyOpen = ",\"data\":{";
constexpr std::string_view kModalitiesKey = ",\"outreach_modalities\":[";

bool equals_ascii_ci(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// A non-phone header name with the columns that carry it (a later non-empty field wins).
struct DataColumn {
    std::string key_json;  // "\"name\":"
    std::vector<std::size_t> columns;
};

}  // namespace

Result<OutreachModality> read_outreach_modality(const json& value) {
    static constexpr std::string_view kNames[] = {"sms"};
    VELTO_TRY(read_unit_variant(value, kNames));
    return OutreachModality::Sms;
}

Result<Contact> contact_from_json(const json& value) {
    if (!value.is_object()) return error("expected a contact object");
    auto phone = value.find(kPhone);
    if (phone == value.end()) return error("phone_number is required");
    if (phone->is_null()) return error("phone_number must not be null");
    if (!phone->is_string()) return error("phone_number must be a string");
    Contact contact;
    contact.phone_number = phone->get<std::string>();
    if (contact.phone_number.empty()) return error("phone_number must not be empty");

    for (auto it = value.begin(); it != value.end(); ++it) {
        if (it.key() == kPhone || it.key() == kModalities) continue;
        contact.data[it.key()] = it.value();
    }

    auto modalities = value.find(kModalities);
    if (modalities != value.end() && !modalities->is_null()) {
        auto one = read_outreach_modality(*modalities);
        if (one) {
            contact.outreach_modalities = std::vector<OutreachModality>{*one};
        } else {
            auto list = read_json_list(*modalities, read_outreach_modality);
            if (!list) return error("invalid outreach_modalities: {}", list.error());
            contact.outreach_modalities = std::move(*list);
        }
    }
    return contact;
}

void append_contact(ContactList& list, const Contact& contact) {
    std::string& out = list.body;
    if (list.count++) out.push_back(',');
    out.append(kPhoneOpen);
    append_json_string(out, contact.phone_number);
    if (contact.data.is_object() && !contact.data.empty()) {
        out.append(kDataKey);
        append_json(out, contact.data);
    }
    if (contact.outreach_modalities) {
        out.append(kModalitiesKey);
        for (std::size_t m = 0; m < contact.outreach_modalities->size(); ++m) {
            if (m) out.push_back(',');
            out.append("\"sms\"");
        }
        out.push_back(']');
    }
    out.push_back('}');
}

std::string finish_upload_body(ContactList list) {
    list.body.append("]}");
    return std::move(list.body);
}

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// CSV text turned into contacts as it comes: the header row, then one data record after another.
class CsvContacts {
  public:
    // Converts the whole records at the front of `text` (`complete`: the text ends the file) and
    // gives the number of its bytes they took; the rest must come again with more text after it.
    Result<std::size_t> take(std::string_view text, bool complete);
    ContactList& list() { return list_; }

  private:
    Result<void> read_header();
    Result<void> convert_record(std::size_t row);

    bool at_start_ = true;
    std::optional<std::size_t> phone_col_;  // known once the header is read
    std::size_t header_size_ = 0;
    std::vector<DataColumn> columns_;  // in byte order of their names
    std::size_t records_ = 0;
    std::vector<std::string_view> fields_;
    ContactList list_;
};

Result<std::size_t> CsvContacts::take(std::string_view text, bool complete) {
    std::size_t skipped = 0;
    if (at_start_) {
        if (!complete && text.size() < kBom.size() && kBom.substr(0, text.size()) == text) {
            return 0;  // too little to tell whether the text starts with a byte-order mark
        }
        at_start_ = false;
        if (text.substr(0, kBom.size()) == kBom) {
            text.remove_prefix(kBom.size());
            skipped = kBom.size();
        }
    }
    CsvReader reader(text, complete);
    if (!phone_col_) {
        auto has_header = reader.next_record(fields_);
        if (!has_header) return error("Failed to read CSV headers: {}", has_header.error());
        if (!*has_header && reader.needs_more()) return skipped + reader.position();
        VELTO_TRY(read_header());
    }
    reader.expect_fields(header_size_);
    for (;;) {
        const std::size_t row = records_ + 2;
        auto more = reader.next_record(fields_);
        if (!more) {
            return error("Failed to read CSV row {}: {}", row, more.error());
        }
        if (!*more) break;
        VELTO_TRY(convert_record(row));
        ++records_;
    }
    return skipped + reader.position();
}

Result<void> CsvContacts::read_header() {
    const std::vector<std::string> headers(fields_.begin(), fields_.end());
    auto phone_it = std::find_if(headers.begin(), headers.end(),
                                 [](const std::string& h) { return equals_ascii_ci(h, kPhone); });
    if (phone_it == headers.end()) return error("CSV must have a 'phone_number' column");
    phone_col_ = static_cast<std::size_t>(phone_it - headers.begin());
    header_size_ = headers.size();

    std::map<std::string, std::vector<std::size_t>> by_name;  // byte order of the keys
    for (std::size_t i = 0; i < headers.size(); ++i) {
        if (i != *phone_col_) by_name[headers[i]].push_back(i);
    }
    columns_.reserve(by_name.size());
    for (auto& [name, cols] : by_name) {
        std::string key;
        append_json_string(key, name);
        key.push_back(':');
        std::reverse(cols.begin(), cols.end());
        columns_.push_back({std::move(key), std::move(cols)});
    }
    return success();
}

Result<void> CsvContacts::convert_record(std::size_t row) {
    if (fields_.size() <= *phone_col_) {
        return error("Row {} missing phone_number", row);
    }
    std::string_view phone = trim_unicode_whitespace(fields_[*phone_col_]);
    if (phone.empty()) return error("Row {} has empty phone_number", row);

    std::string& out = list_.body;
    if (list_.count++) out.push_back(',');
    out.append(kPhoneOpen);
    append_json_string(out, phone);
    bool any = false;
    for (const DataColumn& column : columns_) {
        for (std::size_t col : column.columns) {
            if (col >= fields_.size() || fields_[col].empty()) continue;
            out.append(any ? std::string_view(",") : kDataKeyOpen);
            any = true;
            out.append(column.key_json);
            append_json_string(out, fields_[col]);
            break;
        }
    }
    if (any) out.push_back('}');
    out.push_back('}');
    return success();
}

// Pieces of this size keep each one in the cache from its UTF-8 check to its conversion.
constexpr std::size_t kPiece = std::size_t{1} << 20;

// A file read in one pass: the bytes read so far that are checked and not yet used.
class CheckedText {
  public:
    explicit CheckedText(const ContactsSource& source) : source_(source) {}

    // Reads the next piece, of up to `want` bytes. Error: the reason the file cannot be read.
    Result<void> read_more(std::size_t want);
    std::string_view text() const {
        return std::string_view(buf_).substr(start_, checked_ - start_);
    }
    // Every byte of the file is read and checked.
    bool at_end() const { return read_ == source_.size && checked_ == buf_.size(); }
    // The first `n` bytes of text() are done with.
    void use(std::size_t n) { start_ += n; }
    void reserve(std::size_t n) { buf_.reserve(n); }

  private:
    const ContactsSource& source_;
    std::string buf_;
    std::size_t start_ = 0;    // the first byte not yet used
    std::size_t checked_ = 0;  // the end of the checked bytes
    std::uint64_t read_ = 0;
};

// The length of the front of `bytes` that ends with a whole character: a sequence cut off by
// the end of a piece waits for the next one (anything else is for the UTF-8 check to judge).
std::size_t whole_characters(std::string_view bytes) {
    std::size_t lead = bytes.size();
    for (int back = 0;
         back < 3 && lead > 0 && (static_cast<unsigned char>(bytes[lead - 1]) & 0xC0) == 0x80;
         ++back) {
        --lead;
    }
    if (lead == 0) return bytes.size();
    --lead;  // the byte that starts the last character
    const auto b = static_cast<unsigned char>(bytes[lead]);
    const std::size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    return bytes.size() - lead < length ? lead : bytes.size();
}

Result<void> CheckedText::read_more(std::size_t want) {
    if (start_ > 0) {
        buf_.erase(0, start_);
        checked_ -= start_;
        start_ = 0;
    }
    const std::size_t old = buf_.size();
    want = static_cast<std::size_t>(std::min<std::uint64_t>(want, source_.size - read_));
    buf_.resize(old + want);
    auto got = source_.read(buf_.data() + old, want);
    buf_.resize(old + (got ? std::min(*got, want) : 0));
    if (!got) return got.error();
    read_ += buf_.size() - old;
    if (buf_.size() == old && want > 0) return platform::file_cut_short_error();
    const std::size_t cut =
        read_ == source_.size
            ? buf_.size()
            : checked_ + whole_characters(std::string_view(buf_).substr(checked_));
    if (!is_valid_utf8(std::string_view(buf_).substr(checked_, cut - checked_))) {
        return error("stream did not contain valid UTF-8");
    }
    checked_ = cut;
    return success();
}

// The body ends about as much larger than the text as it is so far: room for all of it is
// made early, since a body grown step by step holds two copies at each step. An overestimate
// costs nothing, as pages never written are never given memory.
void make_room(std::string& body, std::uint64_t taken, std::uint64_t size) {
    if (taken == 0 || taken >= size) return;
    const double room = 1.25 * static_cast<double>(body.size()) * static_cast<double>(size) /
                        static_cast<double>(taken);
    if (room <= static_cast<double>(body.capacity()) ||
        room >= static_cast<double>(body.max_size())) {
        return;
    }
    try {
        body.reserve(static_cast<std::size_t>(room));
    } catch (const std::exception&) {
        // Without the room the body simply grows as it is written.
    }
}

ErrorMessage unreadable(std::string_view shown, const ErrorMessage& why) {
    return error("Failed to read {}: {}", shown, why);
}

Result<ContactList> read_csv_source(CheckedText& file, std::uint64_t size, std::string_view shown) {
    CsvContacts csv;
    // The text's first error counts only once the whole file has read cleanly.
    std::optional<ErrorMessage> failed;
    std::size_t want = kPiece;
    std::uint64_t taken = 0;
    for (;;) {
        if (!file.at_end()) {
            auto more = file.read_more(want);
            if (!more) return unreadable(shown, more.error());
        }
        const bool complete = file.at_end();
        if (!failed) {
            auto took = csv.take(file.text(), complete);
            if (took) {
                file.use(*took);
                taken += *took;
                make_room(csv.list().body, taken, size);
                // A record longer than a piece asks for as much again at once, so its text is
                // not scanned over and over.
                want = std::max(kPiece, file.text().size());
            } else {
                failed = took.error();
            }
        }
        if (failed) file.use(file.text().size());
        if (complete) break;
    }
    if (failed) return *failed;
    return std::move(csv.list());
}

}  // namespace

Result<ContactList> read_contacts_csv(std::string_view text) {
    CsvContacts csv;
    VELTO_TRY(csv.take(text, true));
    return std::move(csv.list());
}

Result<ContactList> read_contacts_json(std::string_view text) {
    auto parsed = parse_json_keeping_numbers(text);
    if (!parsed) return error("Invalid JSON: {}", parsed.error());
    const json& value = *parsed;
    if (!value.is_array()) return error("Expected a JSON array of contact objects");
    ContactList list;
    for (std::size_t i = 0; i < value.size(); ++i) {
        auto contact = contact_from_json(value[i]);
        if (!contact) return error("Entry {}: {}", i, contact.error());
        append_contact(list, *contact);
    }
    return list;
}

Result<ContactList> read_contacts_jsonl(std::string_view text) {
    ContactList list;
    std::size_t line_no = 0;
    while (!text.empty()) {
        ++line_no;
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        line = trim_unicode_whitespace(line);  // also drops the \r of a \r\n line end
        if (line.empty()) continue;
        auto value = parse_json_keeping_numbers(line);
        if (!value) {
            return error("Line {}: invalid JSON: {}", line_no, value.error());
        }
        auto contact = contact_from_json(*value);
        if (!contact) return error("Line {}: {}", line_no, contact.error());
        append_contact(list, *contact);
    }
    return list;
}

Result<ContactsFormat> contacts_format(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    if (ext.empty() || !is_valid_utf8(ext)) {
        return error("File has no extension; expected .csv, .json, .jsonl, or .ndjson");
    }
    ext.erase(0, 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    if (ext == "csv") return ContactsFormat::Csv;
    if (ext == "json") return ContactsFormat::Json;
    if (ext == "jsonl" || ext == "ndjson") return ContactsFormat::Jsonl;
    return error("Unsupported file extension '.{}' \u2014 expected .csv, .json, .jsonl, or .ndjson",
                 ext);
}

Result<ContactList> read_contacts(const ContactsSource& source, ContactsFormat format,
                                  std::string_view shown) {
    CheckedText file(source);
    // The CSV reader converts the file as it comes; the JSON parser wants it whole.
    if (format == ContactsFormat::Csv) return read_csv_source(file, source.size, shown);
    if (source.size > platform::kLargeFileLimit) {
        return unreadable(shown, platform::file_too_large_error(platform::kLargeFileLimit));
    }
    file.reserve(static_cast<std::size_t>(source.size));
    while (!file.at_end()) {
        auto more = file.read_more(kPiece);
        if (!more) return unreadable(shown, more.error());
    }
    return format == ContactsFormat::Json ? read_contacts_json(file.text())
                                          : read_contacts_jsonl(file.text());
}

Result<ContactList> read_contacts_file(const std::filesystem::path& path) {
    VELTO_TRY_ASSIGN(format, contacts_format(path));
    const std::string shown = path.string();
    auto reader = platform::FileReader::open(path);
    if (!reader) return unreadable(shown, reader.error());
    const ContactsSource source{
        reader->size(), [&reader](char* buf, std::size_t len) { return reader->read(buf, len); }};
    return read_contacts(source, format, shown);
}

std::vector<RejectedEntry> rejected_entry_rows(const json& entries) {
    std::vector<RejectedEntry> rows;
    if (!entries.is_array()) return rows;
    for (const json& e : entries) {
        rows.push_back({text_member(e, "phone_number").value_or("(unknown)"),
                        text_member(e, "reason").value_or("unknown reason")});
    }
    return rows;
}

ErrorMessage upload_rejected_error(std::size_t count) {
    return error("upload rejected: {} invalid contact(s)", count);
}

}  // namespace velto
