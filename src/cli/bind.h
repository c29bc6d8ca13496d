// Declaring the tree: arguments bound to the members they fill, commands to the records they
// make. A member of the wrong record, or a value kind its type cannot hold, does not compile.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "cli/tree.h"

namespace velto::cli {
namespace detail {

template <class M>
struct MemberTraits;
template <class R, class F>
struct MemberTraits<F R::*> {
    using Record = R;
    using Field = F;
};
template <auto Member>
using RecordOf = typename MemberTraits<decltype(Member)>::Record;

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class R>
inline constexpr char kRecordType = 0;

template <class T>
std::optional<T> read(const ArgMatch* match) {
    if constexpr (std::is_same_v<T, std::string>) {
        const auto* text = match ? match->first_text() : nullptr;
        return text ? std::optional<T>(*text) : std::nullopt;
    } else {
        const auto* n = match ? match->first_number() : nullptr;
        if (!n) return std::nullopt;
        if constexpr (std::is_same_v<T, Timezone>) {
            return Timezone{static_cast<std::size_t>(*n)};
        } else {
            static_assert(std::is_integral_v<T> || std::is_enum_v<T>);
            // The parser has checked the range for the argument's kind.
            return static_cast<T>(*n);
        }
    }
}

template <class F>
bool store(F& field, const ArgMatch* match) {
    if constexpr (std::is_same_v<F, bool>) {
        field = match != nullptr;
    } else if constexpr (std::is_same_v<F, std::vector<std::string>>) {
        field = match ? match->texts() : F{};
    } else if constexpr (IsOptional<F>::value) {
        field = read<typename F::value_type>(match);
    } else {
        auto value = read<F>(match);
        if (!value) return false;
        field = std::move(*value);
    }
    return true;
}

template <class F>
constexpr bool holds(ValueKind kind) {
    if constexpr (IsOptional<F>::value) {
        return holds<typename F::value_type>(kind);
    } else if constexpr (std::is_same_v<F, bool>) {
        return kind == ValueKind::None;
    } else if constexpr (std::is_same_v<F, std::string> ||
                         std::is_same_v<F, std::vector<std::string>>) {
        return kind == ValueKind::Text || kind == ValueKind::Path;
    } else if constexpr (std::is_same_v<F, std::uint32_t>) {
        return kind == ValueKind::U32 || kind == ValueKind::PositiveU32;
    } else if constexpr (std::is_same_v<F, std::uint64_t>) {
        return kind == ValueKind::U64;
    } else if constexpr (std::is_same_v<F, Timezone>) {
        return kind == ValueKind::Timezone;
    } else {
        return std::is_enum_v<F> && kind == ValueKind::Choice;
    }
}

template <auto Member>
bool bind_member(void* record, const ArgMatch* match) {
    return store(static_cast<RecordOf<Member>*>(record)->*Member, match);
}

template <auto Slot, class R>
Result<void> place_record(const Command& command, const Matches& matches, void* parent) {
    R record{};
    VELTO_TRY(fill_record(command, matches, &record));
    static_cast<RecordOf<Slot>*>(parent)->*Slot = std::move(record);
    return success();
}

}  // namespace detail

// An argument bound to a member of the record R.
template <class R>
struct Bound {
    Arg arg;
};

// `bind<&Pause::yes>(flag("yes", "..."))`: the flag --yes fills Pause::yes.
template <auto Member>
constexpr Bound<detail::RecordOf<Member>> bind(Arg arg) {
    using Field = typename detail::MemberTraits<decltype(Member)>::Field;
    // Thrown while the tree is compiled, so a mismatch is a compile error.
    if (!detail::holds<Field>(arg.kind)) throw std::logic_error("member cannot hold this kind");
    arg.bind = &detail::bind_member<Member>;
    return {arg};
}

// The arguments of one command, all bound to members of its record R.
template <class R, std::size_t N>
struct ArgList {
    std::array<Arg, N> items;
};

template <class R, class... More>
requires(std::same_as<More, Bound<R>>&&...) constexpr ArgList<R, 1 + sizeof...(More)> args(
    Bound<R> first, More... more) {
    return {{first.arg, more.arg...}};
}

// A command that makes the record R and puts it into the member `Slot` of its parent's record.
template <auto Slot, class R>
constexpr Command command(std::string_view name, std::string_view about) {
    using Field = typename detail::MemberTraits<decltype(Slot)>::Field;
    static_assert(std::is_assignable_v<Field&, R>, "the parent's member cannot hold this record");
    Command c;
    c.name = name;
    c.about = about;
    c.place = &detail::place_record<Slot, R>;
    c.record_type = &detail::kRecordType<R>;
    c.parent_type = &detail::kRecordType<detail::RecordOf<Slot>>;
    return c;
}

template <auto Slot, class R, std::size_t N>
constexpr Command command(std::string_view name, std::string_view about,
                          const ArgList<R, N>& list) {
    Command c = command<Slot, R>(name, about);
    c.args = list.items;
    return c;
}

// The root: it makes the record R and is put nowhere.
template <class R, std::size_t N>
constexpr Command root_command(std::string_view name, std::string_view about,
                               const ArgList<R, N>& list) {
    Command c;
    c.name = name;
    c.about = about;
    c.args = list.items;
    c.record_type = &detail::kRecordType<R>;
    return c;
}

}  // namespace velto::cli
