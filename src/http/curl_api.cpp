#include "http/curl_api.h"

#include <dlfcn.h>

#include <string>

namespace velto {
namespace {

// The runtime name of the library this program is built against (libcurl's ABI 4).
constexpr const char* kLibcurl = "libcurl.so.4";

template <class Fn>
bool take(void* lib, const char* name, Fn& slot) {
    slot = reinterpret_cast<Fn>(::dlsym(lib, name));
    return slot != nullptr;
}

}  // namespace

Result<CurlApi> load_curl_api() {
    // Lazy binding: libcurl itself is linked to bind at once, but binding every symbol of its
    // TLS, Kerberos and LDAP dependencies up front costs more than a whole refused request.
    void* lib = ::dlopen(kLibcurl, RTLD_LAZY | RTLD_LOCAL);
    if (!lib) {
        const char* why = ::dlerror();
        return error(std::string("failed to load libcurl: ") + (why ? why : kLibcurl));
    }
    CurlApi api;
    bool ok = take(lib, "curl_easy_init", api.easy_init) &&
              take(lib, "curl_easy_cleanup", api.easy_cleanup) &&
              take(lib, "curl_easy_setopt", api.easy_setopt) &&
              take(lib, "curl_easy_perform", api.easy_perform) &&
              take(lib, "curl_easy_getinfo", api.easy_getinfo) &&
              take(lib, "curl_easy_strerror", api.easy_strerror) &&
              take(lib, "curl_slist_append", api.slist_append) &&
              take(lib, "curl_slist_free_all", api.slist_free_all) &&
              take(lib, "curl_url", api.url) && take(lib, "curl_url_cleanup", api.url_cleanup) &&
              take(lib, "curl_url_set", api.url_set) && take(lib, "curl_url_get", api.url_get) &&
              take(lib, "curl_free", api.free);
    if (!ok) {
        const char* why = ::dlerror();
        return error(std::string("failed to load libcurl: ") + (why ? why : "missing symbol"));
    }
    return api;
}

}  // namespace velto
