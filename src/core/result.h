// Failures are values: every fallible step returns a Result, whose error is one complete,
// human-readable text, built through the terminal gate (core/shown.h) like every printed line.
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/shown.h"

namespace velto {

class ErrorMessage {
  public:
    explicit ErrorMessage(Shown text) : text_(std::move(text)) {}
    const std::string& text() const { return text_.str(); }
    const Shown& shown() const { return text_; }
    friend bool operator==(const ErrorMessage& a, const ErrorMessage& b) = default;

  private:
    Shown text_;
};

// error("Failed to read {}: {}", path, why): the values in their one-line terminal-safe form,
// an ErrorMessage or a Shown argument as it is.
template <class... Args>
ErrorMessage error(Format<Args...> format, const Args&... args) {
    return ErrorMessage(shown(format, args...));
}
inline ErrorMessage error(Shown text) {
    return ErrorMessage(std::move(text));
}

template <class T>
class [[nodiscard]] Result {
  public:
    using value_type = T;

    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(ErrorMessage err) : state_(std::in_place_index<1>, std::move(err)) {}
    template <class U, class = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                                !std::is_same_v<std::decay_t<U>, T> &&
                                                !std::is_same_v<std::decay_t<U>, ErrorMessage>>>
    Result(U&& value) : state_(std::in_place_index<0>, T(std::forward<U>(value))) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const ErrorMessage& error() const { return std::get<1>(state_); }
    const std::string& error_text() const { return std::get<1>(state_).text(); }

  private:
    std::variant<T, ErrorMessage> state_;
};

template <>
class [[nodiscard]] Result<void> {
  public:
    Result() = default;
    Result(ErrorMessage err) : err_(std::move(err)) {}

    bool ok() const { return !err_.has_value(); }
    explicit operator bool() const { return ok(); }
    const ErrorMessage& error() const { return *err_; }
    const std::string& error_text() const { return err_->text(); }

  private:
    std::optional<ErrorMessage> err_;
};

inline Result<void> success() {
    return {};
}

}  // namespace velto

// Propagates the error of a Result-returning expression; on success yields nothing.
#define VELTO_TRY(expr)                                           \
    do {                                                          \
        auto&& velto_try_result_ = (expr);                        \
        if (!velto_try_result_) return velto_try_result_.error(); \
    } while (0)

// Declares `var` from the value of a Result-returning expression, or returns its error.
// `var` is the name declared, which cannot take parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define VELTO_TRY_ASSIGN(var, expr)                       \
    auto velto_try_##var = (expr);                        \
    if (!velto_try_##var) return velto_try_##var.error(); \
    auto var = std::move(velto_try_##var).value()
// NOLINTEND(bugprone-macro-parentheses)
