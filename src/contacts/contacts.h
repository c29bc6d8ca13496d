// Contacts files (.csv, .json, .jsonl, .ndjson) read into the body of their upload, and the
// reading of the service's answer to it.
#pragma once

#include <filesystem>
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

std::string upload_rejected_error(std::size_t count);

}  // namespace velto
