/*
 * Opens libarchive by its versioned name and fills an ArchiveApi with the read-side entry points,
 * one bind per field. If opening the library fails, or the binder's result reports a failure, an
 * error is returned rather than a partly filled table.
 */
#include "libs/archive_api.h"

#include "platform/shared_library.h"

namespace velto {

Result<ArchiveApi> load_archive_api() {
    // The .so.13 name asks for the major version whose ABI archive.h declares.
    VELTO_TRY_ASSIGN(lib, platform::open_shared_library("libarchive.so.13", "libarchive"));
    ArchiveApi api;
    VELTO_TRY(platform::SymbolBinder(lib)
                  .bind("archive_read_new", api.read_new)
                  .bind("archive_read_free", api.read_free)
                  .bind("archive_read_support_filter_gzip", api.read_support_filter_gzip)
                  .bind("archive_read_support_format_tar", api.read_support_format_tar)
                  .bind("archive_read_open_memory", api.read_open_memory)
                  .bind("archive_read_next_header", api.read_next_header)
                  .bind("archive_read_data", api.read_data)
                  .bind("archive_error_string", api.error_string)
                  .bind("archive_entry_pathname", api.entry_pathname)
                  .bind("archive_entry_filetype", api.entry_filetype)
                  .result());
    return api;
}

}  // namespace velto
