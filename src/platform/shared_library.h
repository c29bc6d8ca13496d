// Shared libraries opened at run time, for what only some commands need: loading a library at
// start-up costs every invocation its relocations and its own dependencies.
#pragma once

#include <string>

#include "core/result.h"

namespace velto::platform {

// An opened library. It stays loaded for the rest of the process, so the symbols taken from it
// stay valid; opening it again later finds it at once.
struct SharedLibrary {
    void* handle = nullptr;
    std::string name;
};

// Error: "failed to load {name}: {reason}".
Result<SharedLibrary> open_shared_library(const std::string& soname, const std::string& name);

// The address of one exported symbol, or nullptr when the library lacks it.
void* find_symbol(const SharedLibrary& lib, const char* symbol);

// Fills each typed slot of a function table; the first missing symbol fails the whole load
// with "failed to load {name}: missing symbol {symbol}".
class SymbolBinder {
  public:
    explicit SymbolBinder(const SharedLibrary& lib) : lib_(lib) {}

    template <class Fn>
    SymbolBinder& bind(const char* symbol, Fn& slot) {
        if (!missing_.empty()) return *this;
        void* address = find_symbol(lib_, symbol);
        if (address == nullptr) missing_ = symbol;
        slot = reinterpret_cast<Fn>(address);
        return *this;
    }

    Result<void> result() const;

  private:
    const SharedLibrary& lib_;
    std::string missing_;
};

}  // namespace velto::platform
