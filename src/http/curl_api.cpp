#include "http/curl_api.h"

#include "platform/shared_library.h"

namespace velto {

Result<CurlApi> load_curl_api() {
    // The runtime name of the library this program is built against (libcurl's ABI 4).
    VELTO_TRY_ASSIGN(lib, platform::open_shared_library("libcurl.so.4", "libcurl"));
    CurlApi api;
    VELTO_TRY(platform::SymbolBinder(lib)
                  .bind("curl_easy_init", api.easy_init)
                  .bind("curl_easy_cleanup", api.easy_cleanup)
                  .bind("curl_easy_setopt", api.easy_setopt)
                  .bind("curl_easy_perform", api.easy_perform)
                  .bind("curl_easy_getinfo", api.easy_getinfo)
                  .bind("curl_easy_strerror", api.easy_strerror)
                  .bind("curl_slist_append", api.slist_append)
                  .bind("curl_slist_free_all", api.slist_free_all)
                  .bind("curl_url", api.url)
                  .bind("curl_url_cleanup", api.url_cleanup)
                  .bind("curl_url_set", api.url_set)
                  .bind("curl_url_get", api.url_get)
                  .bind("curl_free", api.free)
                  .result());
    return api;
}

}  // namespace velto
