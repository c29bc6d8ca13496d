#include "platform/shared_library.h"

#include <dlfcn.h>

namespace velto::platform {

Result<SharedLibrary> open_shared_library(const std::string& soname, const std::string& name) {
    // RTLD_LOCAL: the library's symbols resolve only through the table built from it.
    // RTLD_LAZY: binding every symbol of a library's own dependencies up front (libcurl's TLS,
    // Kerberos and LDAP) costs more than a whole refused request.
    void* handle = ::dlopen(soname.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = ::dlerror();
        return error("failed to load {}: {}", name, (why ? why : soname));
    }
    return SharedLibrary{handle, name};
}

void* find_symbol(const SharedLibrary& lib, const char* symbol) {
    return ::dlsym(lib.handle, symbol);
}

Result<void> SymbolBinder::result() const {
    if (missing_.empty()) return success();
    return error("failed to load {}: missing symbol {}", lib_.name, missing_);
}

}  // namespace velto::platform
