// JSON and JSON Lines contacts: any text reads or fails cleanly, nothing but white space follows
// the values of a file that reads, what reads is a well-formed upload body, and a file that
// comes in pieces reads as its whole text.
#include <string>

#include "contacts/contacts.h"
#include "contacts_stream.h"
#include "core/json_reader.h"
#include "fuzz_target.h"

namespace {

using Reader = velto::Result<velto::ContactList> (*)(std::string_view);

void check_file(std::string_view text, const velto::Result<velto::ContactList>& list, Reader read) {
    using namespace velto;
    if (!list) return;
    fuzz::check(!read(std::string(text) + "x"), "nothing but white space follows the contacts");
    const std::size_t count = list->count;
    auto body = parse_json_text(finish_upload_body(*list));
    fuzz::check(body.ok(), "the upload body of a JSON file is JSON");
    fuzz::check(body->at("contacts").size() == count, "one body entry per contact");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = velto::fuzz::as_text(data, size);
    const auto json = velto::read_contacts_json(text);
    check_file(text, json, velto::read_contacts_json);
    velto::fuzz::check_pieces(text, velto::ContactsFormat::Json, json);
    const auto lines = velto::read_contacts_jsonl(text);
    check_file(text, lines, velto::read_contacts_jsonl);
    velto::fuzz::check_pieces(text, velto::ContactsFormat::Jsonl, lines);
    return 0;
}
