// Minimal stand-in for std::expected (see tws/expected.h for why it exists). It is always
// compiled (the unit tests exercise it under g++ too), but only used as tws::expected where
// the standard library lacks std::expected.
#pragma once

#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>

namespace tws::detail {

// Marks an error so that expected can tell it from a value, even when T and E are the same type.
// The explicit constructor keeps a bare E from silently becoming a failure.
template <class E>
class unexpected {
 public:
  explicit unexpected(E e) : e_(std::move(e)) {}
  const E& error() const& noexcept { return e_; }
  E& error() & noexcept { return e_; }
  E&& error() && noexcept { return std::move(e_); }

 private:
  E e_;
};
template <class E>
unexpected(E) -> unexpected<E>;

// Lets the value constructor of expected step aside for failures.
template <class T>
struct is_unexpected : std::false_type {};
template <class E>
struct is_unexpected<unexpected<E>> : std::true_type {};

// Thrown by value() on a failure. It does not carry the error, so read error() from the expected
// itself.
class bad_expected_access : public std::logic_error {
 public:
  bad_expected_access() : std::logic_error("bad expected access") {}
};

// Holds a T at variant index 0 or an E at index 1. Access goes by index, not by type, so T and E
// may be the same. There is no default constructor: a result has to be given a value or an error.
template <class T, class E>
class expected {
 public:
  using value_type = T;
  using error_type = E;

  // Implicit, so a function can simply return its value. The conditions leave copies and moves to
  // the built-in constructors and failures to the two below; without the second one, a T
  // constructible from anything would swallow an unexpected as a value. For a T of std::optional,
  // returning std::nullopt gives a success holding an empty optional.
  template <class U = T, std::enable_if_t<!std::is_same_v<std::remove_cvref_t<U>, expected> &&
                                              !is_unexpected<std::remove_cvref_t<U>>::value &&
                                              std::is_constructible_v<T, U&&>,
                                          int> = 0>
  expected(U&& v) : v_(std::in_place_index<0>, std::forward<U>(v)) {}  // NOLINT
  template <class G>
  expected(const unexpected<G>& u) : v_(std::in_place_index<1>, u.error()) {}  // NOLINT
  template <class G>
  expected(unexpected<G>&& u) : v_(std::in_place_index<1>, std::move(u).error()) {}  // NOLINT

  bool has_value() const noexcept { return v_.index() == 0; }
  explicit operator bool() const noexcept { return has_value(); }

  T& value() & {
    check();
    return std::get<0>(v_);
  }
  const T& value() const& {
    check();
    return std::get<0>(v_);
  }
  T&& value() && {
    check();
    return std::get<0>(std::move(v_));
  }
  // Unlike value(), this does not check: call it only after has_value() returned true. get_if
  // gives null for the other alternative.
  T& operator*() & noexcept { return *std::get_if<0>(&v_); }
  const T& operator*() const& noexcept { return *std::get_if<0>(&v_); }
  T&& operator*() && noexcept { return std::move(*std::get_if<0>(&v_)); }
  T* operator->() noexcept { return std::get_if<0>(&v_); }
  const T* operator->() const noexcept { return std::get_if<0>(&v_); }
  // Only valid when has_value() is false.
  E& error() & noexcept { return *std::get_if<1>(&v_); }
  const E& error() const& noexcept { return *std::get_if<1>(&v_); }
  E&& error() && noexcept { return std::move(*std::get_if<1>(&v_)); }
  // The fallback is evaluated by the caller even when it is not used, and a held value is copied
  // out.
  template <class U>
  T value_or(U&& other) const& {
    return has_value() ? std::get<0>(v_) : static_cast<T>(std::forward<U>(other));
  }

 private:
  void check() const {
    if (!has_value()) throw bad_expected_access();
  }
  std::variant<T, E> v_;
};

// With no value to store, only the error is kept, and its absence means success. So a
// default-constructed result, as from "return {};", is a success.
template <class E>
class expected<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  expected() = default;
  template <class G>
  expected(const unexpected<G>& u) : e_(u.error()) {}  // NOLINT
  template <class G>
  expected(unexpected<G>&& u) : e_(std::move(u).error()) {}  // NOLINT

  bool has_value() const noexcept { return !e_.has_value(); }
  explicit operator bool() const noexcept { return has_value(); }
  void value() const {
    if (e_) throw bad_expected_access();
  }
  // Does nothing, but lets generic code dereference a void result as it does others.
  void operator*() const noexcept {}
  E& error() & noexcept { return *e_; }
  const E& error() const& noexcept { return *e_; }
  E&& error() && noexcept { return std::move(*e_); }

 private:
  std::optional<E> e_;
};

}  // namespace tws::detail
