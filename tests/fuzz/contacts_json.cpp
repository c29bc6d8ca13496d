// JSON and JSON Lines contacts: any text reads or fails cleanly, and what reads is a
// well-formed upload body.
#include "contacts/contacts.h"
#include "core/json_reader.h"
#include "fuzz_target.h"

namespace {

void check_body(velto::Result<velto::ContactList> list) {
    using namespace velto;
    if (!list) return;
    const std::size_t count = list->count;
    auto body = parse_json_text(finish_upload_body(std::move(*list)));
    fuzz::check(body.ok(), "the upload body of a JSON file is JSON");
    fuzz::check(body->at("contacts").size() == count, "one body entry per contact");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = velto::fuzz::as_text(data, size);
    check_body(velto::read_contacts_json(text));
    check_body(velto::read_contacts_jsonl(text));
    return 0;
}
