// CSV contacts: any text reads or fails cleanly, what reads from UTF-8 text is a well-formed
// upload body, and a file that comes in pieces reads as its whole text.
#include "contacts/contacts.h"
#include "contacts_stream.h"
#include "core/json_reader.h"
#include "core/utf8.h"
#include "fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velto;
    const auto text = fuzz::as_text(data, size);
    auto list = read_contacts_csv(text);
    fuzz::check_pieces(text, ContactsFormat::Csv, list);
    // The file reader hands over valid UTF-8 only; other bytes need only fail or pass safely.
    if (!list || !is_valid_utf8(text)) return 0;
    const std::size_t count = list->count;
    auto body = parse_json_text(finish_upload_body(std::move(*list)));
    fuzz::check(body.ok(), "the upload body of a CSV file is JSON");
    fuzz::check(body->at("contacts").size() == count, "one body entry per contact");
    return 0;
}
