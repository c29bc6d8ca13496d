#include "contacts/csv_reader.h"

#include <cstring>

#include "contacts/text.h"

namespace velto {

CsvReader::CsvReader(std::string_view text, bool complete) : text_(text), complete_(complete) {}

Result<bool> CsvReader::read_quoted(Span& span) {
    // pos_ is just past the opening quote.
    const char* base = text_.data();
    std::size_t start = pos_;
    bool copied = false;
    for (;;) {
        const void* hit = std::memchr(base + pos_, '"', text_.size() - pos_);
        if (hit == nullptr) {
            if (!complete_) return false;
            return error("unterminated quoted field");
        }
        std::size_t quote = static_cast<std::size_t>(static_cast<const char*>(hit) - base);
        if (quote + 1 < text_.size() && text_[quote + 1] == '"') {
            // A doubled quote stands for one quote: the field must be copied.
            if (!copied) {
                span = {true, scratch_.size(), 0};
                copied = true;
            }
            scratch_.append(base + start, quote + 1 - start);
            pos_ = quote + 2;
            start = pos_;
            continue;
        }
        if (copied) {
            scratch_.append(base + start, quote - start);
        } else {
            span = {false, start, quote - start};
        }
        pos_ = quote + 1;
        break;
    }
    // Text between the closing quote and the end of the field is kept as written.
    const std::size_t rest = find_csv_field_end(text_, pos_);
    if (rest > pos_) {
        if (!copied) {
            std::size_t offset = scratch_.size();
            scratch_.append(base + span.offset, span.length);
            span = {true, offset, 0};
            copied = true;
        }
        scratch_.append(base + pos_, rest - pos_);
        pos_ = rest;
    }
    if (copied) span.length = scratch_.size() - span.offset;
    return true;
}

Result<bool> CsvReader::next_record(std::vector<std::string_view>& fields) {
    fields.clear();
    spans_.clear();
    scratch_.clear();
    needs_more_ = false;
    // Blank lines hold no record.
    while (pos_ < text_.size() && (text_[pos_] == '\n' || text_[pos_] == '\r'))
        ++pos_;
    if (pos_ >= text_.size()) {
        needs_more_ = !complete_;
        return false;
    }

    const char* base = text_.data();
    const std::size_t size = text_.size();
    const std::size_t record_start = pos_;
    const auto stopped_short = [&] {
        pos_ = record_start;
        needs_more_ = true;
        return false;
    };
    for (;;) {
        Span span{false, pos_, 0};
        if (pos_ < size && text_[pos_] == '"') {
            ++pos_;
            VELTO_TRY_ASSIGN(whole, read_quoted(span));
            if (!whole) return stopped_short();
        } else {
            const std::size_t end = find_csv_field_end(text_, pos_);
            span = {false, pos_, end - pos_};
            pos_ = end;
        }
        spans_.push_back(span);
        if (pos_ < size && text_[pos_] == ',') {
            ++pos_;
            continue;
        }
        // End of the record: a line end or the end of the text. A \r\n split between two texts
        // reads the same: the \n then starts the next text as a blank line.
        if (pos_ >= size && !complete_) return stopped_short();
        if (pos_ < size && text_[pos_] == '\r') {
            ++pos_;
            if (pos_ < size && text_[pos_] == '\n') ++pos_;
        } else if (pos_ < size && text_[pos_] == '\n') {
            ++pos_;
        }
        break;
    }

    fields.reserve(spans_.size());
    for (const Span& s : spans_) {
        const char* from = s.in_scratch ? scratch_.data() : base;
        fields.emplace_back(from + s.offset, s.length);
    }
    if (expected_ && fields.size() != *expected_) {
        return error("found record with {} fields, but the header has {} fields", fields.size(),
                     *expected_);
    }
    return true;
}

}  // namespace velto
