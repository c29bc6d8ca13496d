// A CSV reader over text held in memory: comma separator, double-quote quoting with doubled
// quotes inside quoted fields, line ends \n, \r\n or \r. Fields are views into the text; only
// a quoted field with doubled quotes is copied, into a buffer reused from record to record.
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
    explicit CsvReader(std::string_view text);

    // Every later record must have this many fields.
    void expect_fields(std::size_t count) { expected_ = count; }

    // Reads the next record into `fields` (valid until the next call). False at the end of the
    // text. Blank lines hold no record and are skipped. Error: the reader's message.
    Result<bool> next_record(std::vector<std::string_view>& fields);

    // Offset of the first byte not yet read.
    std::size_t position() const { return pos_; }

  private:
    struct Span {
        bool in_scratch;
        std::size_t offset;
        std::size_t length;
    };
    Result<void> read_quoted(Span& span);

    std::string_view text_;
    std::size_t pos_ = 0;
    std::optional<std::size_t> expected_;
    std::string scratch_;
    std::vector<Span> spans_;
};

}  // namespace velto
