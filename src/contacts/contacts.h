// Contacts files (.csv, .json, .jsonl, .ndjson) read into the body of their upload, and the
// reading of the service's answer to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace velto {

enum class OutreachModality { Sms };

struct Contact {
    std::string phone_number;
    nlohmann::json data = nlohmann::json::object();  // keys in byte order
    std::optional<std::vector<OutreachModality>> outreach_modalities;
};

// The contacts of one file, in file order, held in their written form: the upload body up to
// its last contact. A large file then costs little more than its own size.
struct ContactList {
    std::size_t count = 0;
    std::string body = "{\"contacts\":[";
};
// Appends one contact object: phone_number, then data (when not empty), then
// outreach_modalities (when present).
void append_contact(ContactList& list, const Contact& contact);
// Closes the array and the object: the finished upload body.
std::string finish_upload_body(ContactList list);

// The JSON reader's forms: "sms", or {"sms": null}. Error: the reader's message.
Result<OutreachModality> read_outreach_modality(const nlohmann::json& value);

// The bytes of a contacts file as they are read, piece by piece: the open file, or a stand-in.
struct ContactsSource {
    std::uint64_t size = 0;  // the file's size when it was opened: what is read
    // Up to `len` more bytes into `buf`; 0 at the end. Error: the system's description.
    std::function<Result<std::size_t>(char* buf, std::size_t len)> read;
};

enum class ContactsFormat { Csv, Json, Jsonl };

// The format that the file's extension names (letter case aside). Error: the no-extension or
// unsupported-extension text.
Result<ContactsFormat> contacts_format(const std::filesystem::path& path);

// Reads the source in one pass: each piece is checked as UTF-8 and converted from that same
// copy, so what was checked is what is sent. A source that ends before its size, or holds
// anything but UTF-8, fails as "Failed to read {shown}: {why}", before any error of its text.
Result<ContactList> read_contacts(const ContactsSource& source, ContactsFormat format,
                                  std::string_view shown);
Result<ContactList> read_contacts_file(const std::filesystem::path& path);
Result<ContactList> read_contacts_csv(std::string_view text);
Result<ContactList> read_contacts_json(std::string_view text);
Result<ContactList> read_contacts_jsonl(std::string_view text);
Result<Contact> contact_from_json(const nlohmann::json& value);

struct RejectedEntry {
    std::string phone;
    std::string reason;
};
std::vector<RejectedEntry> rejected_entry_rows(const nlohmann::json& entries);

ErrorMessage upload_rejected_error(std::size_t count);

}  // namespace velto
