// What the fuzz targets of the contacts readers share: the text read through a stand-in file
// that hands it out in small pieces must read exactly as the whole text does.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "contacts/contacts.h"
#include "core/utf8.h"
#include "fuzz_target.h"

namespace velto::fuzz {

inline std::string outcome(const Result<ContactList>& read) {
    if (!read) return "error: " + read.error_text();
    return finish_upload_body(read.value());
}

// `whole` is the whole-text reader's result for `text`. The pieces are 1 to 13 bytes long,
// chosen by the text's length, so every seed is cut in some other way.
inline void check_pieces(std::string_view text, ContactsFormat format,
                         const Result<ContactList>& whole) {
    const std::size_t piece = 1 + text.size() % 13;
    std::size_t at = 0;
    const ContactsSource source{text.size(),
                                [&](char* buf, std::size_t len) -> Result<std::size_t> {
                                    const std::size_t n = std::min({len, piece, text.size() - at});
                                    text.copy(buf, n, at);
                                    at += n;
                                    return n;
                                }};
    const std::string want = is_valid_utf8(text)
                                 ? outcome(whole)
                                 : "error: Failed to read f: stream did not contain valid UTF-8";
    check(outcome(read_contacts(source, format, "f")) == want,
          "a file read in pieces reads as its whole text");
}

}  // namespace velto::fuzz
