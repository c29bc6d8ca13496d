// libcurl's entry points, taken from the shared library when the first request is made.
// Loading it pulls in its TLS, Kerberos and LDAP dependencies, which costs milliseconds; most
// invocations (help, version, local commands) never make a request.
#pragma once

#include <curl/curl.h>

#include "core/result.h"

namespace velto {

struct CurlApi {
    decltype(&::curl_easy_init) easy_init = nullptr;
    decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&::curl_easy_setopt) easy_setopt = nullptr;
    decltype(&::curl_easy_perform) easy_perform = nullptr;
    decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&::curl_easy_strerror) easy_strerror = nullptr;
    decltype(&::curl_slist_append) slist_append = nullptr;
    decltype(&::curl_slist_free_all) slist_free_all = nullptr;
    decltype(&::curl_url) url = nullptr;
    decltype(&::curl_url_cleanup) url_cleanup = nullptr;
    decltype(&::curl_url_set) url_set = nullptr;
    decltype(&::curl_url_get) url_get = nullptr;
    decltype(&::curl_free) free = nullptr;
};

// The library stays loaded for the rest of the process; later calls find it at once.
// Error: "failed to load libcurl: {}".
Result<CurlApi> load_curl_api();

}  // namespace velto
