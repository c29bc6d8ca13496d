/*
 * Opens libzip by its versioned name and binds into a ZipApi the entry points for opening an
 * archive from a memory buffer, listing its entries, reading an entry and describing errors. An
 * open or bind failure returns the error; nothing is cached, so each call opens and binds again.
 */
#include "libs/zip_api.h"

#include "platform/shared_library.h"

namespace velto {

Result<ZipApi> load_zip_api() {
    VELTO_TRY_ASSIGN(lib, platform::open_shared_library("libzip.so.4", "libzip"));
    ZipApi api;
    VELTO_TRY(platform::SymbolBinder(lib)
                  .bind("zip_error_init", api.error_init)
                  .bind("zip_error_fini", api.error_fini)
                  .bind("zip_error_strerror", api.error_strerror)
                  .bind("zip_source_buffer_create", api.source_buffer_create)
                  .bind("zip_source_free", api.source_free)
                  .bind("zip_open_from_source", api.open_from_source)
                  .bind("zip_discard", api.discard)
                  .bind("zip_strerror", api.strerror)
                  .bind("zip_get_num_entries", api.get_num_entries)
                  .bind("zip_get_name", api.get_name)
                  .bind("zip_fopen_index", api.fopen_index)
                  .bind("zip_fread", api.fread)
                  .bind("zip_fclose", api.fclose)
                  .bind("zip_file_strerror", api.file_strerror)
                  .result());
    return api;
}

}  // namespace velto
