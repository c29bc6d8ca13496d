// libarchive's entry points, taken from the shared library when an archive is first read: the
// library and its compression, XML and ICU dependencies would otherwise load at every start-up.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include "core/result.h"

namespace velto {

struct ArchiveApi {
    decltype(&::archive_read_new) read_new = nullptr;
    decltype(&::archive_read_free) read_free = nullptr;
    decltype(&::archive_read_support_filter_gzip) read_support_filter_gzip = nullptr;
    decltype(&::archive_read_support_format_tar) read_support_format_tar = nullptr;
    decltype(&::archive_read_open_memory) read_open_memory = nullptr;
    decltype(&::archive_read_next_header) read_next_header = nullptr;
    decltype(&::archive_read_data) read_data = nullptr;
    decltype(&::archive_error_string) error_string = nullptr;
    decltype(&::archive_entry_pathname) entry_pathname = nullptr;
    decltype(&::archive_entry_filetype) entry_filetype = nullptr;
};

// Error: "failed to load libarchive: {}".
Result<ArchiveApi> load_archive_api();

}  // namespace velto
