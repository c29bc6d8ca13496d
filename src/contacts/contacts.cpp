#include "contacts/contacts.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <functional>
#include <map>

#include "api/api.h"
#include "contacts/csv_reader.h"
#include "contacts/text.h"
#include "core/json_reader.h"
#include "platform/file_reader.h"
#include "platform/fs.h"
#include "platform/mapped_file.h"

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

// Passes over a large file go block by block, and each block's memory is given back once the
// pass is beyond it: the file then never sits whole in memory beside the body built from it.
constexpr std::size_t kPassBlock = std::size_t{8} << 20;
// Told that everything before the given point of the text has been passed over.
using PassedBefore = std::function<void(const char*)>;

bool is_valid_utf8_by_blocks(std::string_view text, const PassedBefore& passed) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = std::min(text.size(), start + kPassBlock);
        // End the block before a sequence's first byte, so no sequence is split.
        while (end < text.size() && end > start &&
               (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
            --end;
        }
        if (end == start) end = std::min(text.size(), start + kPassBlock);
        if (!is_valid_utf8(text.substr(start, end - start))) return false;
        if (passed) passed(text.data() + end);
        start = end;
    }
    return true;
}

// Room for the escapes of the JSON strings written from `text`, and its line count.
struct EscapeCount {
    std::size_t extra = 0;
    std::size_t lines = 1;
};

EscapeCount count_escapes(std::string_view text, const PassedBefore& passed) {
    EscapeCount count;
    for (std::size_t start = 0; start < text.size(); start += kPassBlock) {
        const std::string_view block = text.substr(start, kPassBlock);
        // Branch-free, so the loop runs on vectors.
        std::size_t extra = 0, lines = 0;
        for (char ch : block) {
            auto c = static_cast<unsigned char>(ch);
            extra += (c < 0x20) * 5u + (c == '"' || c == '\\');
            lines += c == '\n';
        }
        count.extra += extra;
        count.lines += lines;
        if (passed) passed(block.data() + block.size());
    }
    return count;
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
            if (!list) return error("invalid outreach_modalities: " + list.error_text());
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

Result<ContactList> read_csv(std::string_view text, const PassedBefore& passed) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    CsvReader reader(text);
    std::vector<std::string_view> fields;

    auto has_header = reader.next_record(fields);
    if (!has_header) return error("Failed to read CSV headers: " + has_header.error_text());
    std::vector<std::string> headers(fields.begin(), fields.end());

    auto phone_it = std::find_if(headers.begin(), headers.end(),
                                 [](const std::string& h) { return equals_ascii_ci(h, kPhone); });
    if (phone_it == headers.end()) return error("CSV must have a 'phone_number' column");
    const auto phone_col = static_cast<std::size_t>(phone_it - headers.begin());

    std::map<std::string, std::vector<std::size_t>> by_name;  // byte order of the keys
    for (std::size_t i = 0; i < headers.size(); ++i) {
        if (i != phone_col) by_name[headers[i]].push_back(i);
    }
    std::vector<DataColumn> columns;
    columns.reserve(by_name.size());
    std::size_t keys_size = 0;
    for (auto& [name, cols] : by_name) {
        std::string key;
        append_json_string(key, name);
        key.push_back(':');
        keys_size += key.size() + 3;  // a comma and the value's quotes
        std::reverse(cols.begin(), cols.end());
        columns.push_back({std::move(key), std::move(cols)});
    }

    // Room for the whole body at once: the text, what escaping can add, and each record's keys.
    // Growing a large body step by step would hold two copies of it at a time.
    const auto [escape_extra, lines] = count_escapes(text, passed);
    const std::size_t per_record = kPhoneOpen.size() + 2 + kDataKey.size() + 2 + keys_size + 2;
    ContactList list;
    try {
        list.body.reserve(list.body.size() + text.size() + escape_extra + lines * per_record + 2);
    } catch (const std::exception&) {
        // The bound can be far above the real size (every field empty, long header names);
        // without the reservation the body simply grows as it is written.
    }

    reader.expect_fields(headers.size());
    std::string& out = list.body;
    std::size_t next_pass_mark = kPassBlock;
    for (std::size_t index = 0;; ++index) {
        const std::size_t row = index + 2;
        auto more = reader.next_record(fields);
        if (!more) {
            return error("Failed to read CSV row " + std::to_string(row) + ": " +
                         more.error_text());
        }
        if (!*more) break;
        if (fields.size() <= phone_col) {
            return error("Row " + std::to_string(row) + " missing phone_number");
        }
        std::string_view phone = trim_unicode_whitespace(fields[phone_col]);
        if (phone.empty()) return error("Row " + std::to_string(row) + " has empty phone_number");

        if (list.count++) out.push_back(',');
        out.append(kPhoneOpen);
        append_json_string(out, phone);
        bool any = false;
        for (const DataColumn& column : columns) {
            for (std::size_t col : column.columns) {
                if (col >= fields.size() || fields[col].empty()) continue;
                out.append(any ? std::string_view(",") : kDataKeyOpen);
                any = true;
                out.append(column.key_json);
                append_json_string(out, fields[col]);
                break;
            }
        }
        if (any) out.push_back('}');
        out.push_back('}');
        if (passed && reader.position() >= next_pass_mark) {
            passed(text.data() + reader.position());
            next_pass_mark = reader.position() + kPassBlock;
        }
    }
    return list;
}

}  // namespace

Result<ContactList> read_contacts_csv(std::string_view text) {
    return read_csv(text, {});
}

Result<ContactList> read_contacts_json(std::string_view text) {
    auto parsed = parse_json_keeping_numbers(text);
    if (!parsed) return error("Invalid JSON: " + parsed.error_text());
    const json& value = *parsed;
    if (!value.is_array()) return error("Expected a JSON array of contact objects");
    ContactList list;
    for (std::size_t i = 0; i < value.size(); ++i) {
        auto contact = contact_from_json(value[i]);
        if (!contact) return error("Entry " + std::to_string(i) + ": " + contact.error_text());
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
            return error("Line " + std::to_string(line_no) +
                         ": invalid JSON: " + value.error_text());
        }
        auto contact = contact_from_json(*value);
        if (!contact) return error("Line " + std::to_string(line_no) + ": " + contact.error_text());
        append_contact(list, *contact);
    }
    return list;
}

Result<ContactList> read_contacts_file(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    if (ext.empty() || !is_valid_utf8(ext)) {
        return error("File has no extension; expected .csv, .json, .jsonl, or .ndjson");
    }
    ext.erase(0, 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    enum class Format { Csv, Json, Jsonl } format;
    if (ext == "csv") {
        format = Format::Csv;
    } else if (ext == "json") {
        format = Format::Json;
    } else if (ext == "jsonl" || ext == "ndjson") {
        format = Format::Jsonl;
    } else {
        return error("Unsupported file extension '." + ext +
                     "' \u2014 expected .csv, .json, .jsonl, or .ndjson");
    }

    if (format == Format::Csv) {
        // Mapped rather than read: the body built from a large file is larger than the file.
        auto mapped = platform::MappedFile::open(path);
        if (!mapped) return error("Failed to read " + path.string() + ": " + mapped.error_text());
        const std::string_view csv = mapped->text();
        const PassedBefore passed = [&](const char* at) {
            mapped->release_before(static_cast<std::size_t>(at - csv.data()));
        };
        if (!is_valid_utf8_by_blocks(csv, passed)) {
            return error("Failed to read " + path.string() +
                         ": stream did not contain valid UTF-8");
        }
        return read_csv(csv, passed);
    }
    auto text = platform::read_regular_file(path, platform::kLargeFileLimit);
    if (!text) return error("Failed to read " + path.string() + ": " + text.error_text());
    if (!is_valid_utf8(*text)) {
        return error("Failed to read " + path.string() + ": stream did not contain valid UTF-8");
    }
    switch (format) {
        case Format::Csv:
            return read_contacts_csv(*text);
        case Format::Json:
            return read_contacts_json(*text);
        case Format::Jsonl:
            return read_contacts_jsonl(*text);
    }
    return ContactList{};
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

std::string upload_rejected_error(std::size_t count) {
    return "upload rejected: " + std::to_string(count) + " invalid contact(s)";
}

}  // namespace velto
