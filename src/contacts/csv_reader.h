// A CSV reader over text held in memory: comma separator, double-quote quoting with doubled
// quotes inside quoted fields, line ends \n, \r\n or \r. Fields are views into the text; only
// a quoted field with doubled quotes is copied, into a buffer reused from record to record.
// The text may be the front part of a longer input that is still being read: a record that
// reaches its end is then left for the caller to offer again with more text after it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace velto {

class CsvReader {
  public:
    // `complete`: the text is the whole input. Otherwise more of the input follows it.
    explicit CsvReader(std::string_view text, bool complete = true);

    // Every later record must have this many fields.
    void expect_fields(std::size_t count) { expected_ = count; }

    // Reads the next record into `fields` (valid until the next call). False at the end of the
    // text, and also, for a text that is not complete, at a record that may go on past its end
    // (needs_more() then tells). Blank lines hold no record and are skipped. Error: the
    // reader's message.
    Result<bool> next_record(std::vector<std::string_view>& fields);

    // Whether the last false of next_record means that the input must go on to tell.
    bool needs_more() const { return needs_more_; }

    // Offset of the first byte not yet read: after a record, the start of the next one; after
    // needs_more(), the start of the record that stopped short.
    std::size_t position() const { return pos_; }

  private:
    struct Span {
        bool in_scratch;
        std::size_t offset;
        std::size_t length;
    };
    // False: the field stopped short at the end of a text that is not complete.
    Result<bool> read_quoted(Span& span);

    std::string_view text_;
    bool complete_ = true;
    bool needs_more_ = false;
    std::size_t pos_ = 0;
    std::optional<std::size_t> expected_;
    std::string scratch_;
    std::vector<Span> spans_;
};

}  // namespace velto
