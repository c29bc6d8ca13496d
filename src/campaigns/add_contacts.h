// `velto campaigns add-contacts`: a contacts file uploaded to a campaign.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "cli/commands.h"
#include "contacts/contacts.h"
#include "core/result.h"

namespace velto {

struct UploadCreated {
    std::uint32_t created = 0;
};
struct UploadRejected {
    std::vector<RejectedEntry> entries;
};
using UploadOutcome = std::variant<UploadCreated, UploadRejected>;

// Sends the finished upload body (finish_upload_body) in one request.
Result<UploadOutcome> upload_contacts(const std::string& code, std::string body,
                                      bool allow_duplicates);

Result<void> run_campaigns_add_contacts(const AddContacts& args);

}  // namespace velto
