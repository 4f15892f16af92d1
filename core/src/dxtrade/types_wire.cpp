// The typed reader for the DXtrade push channel's wire structures: strict about JSON types
// (no numbers written as strings), tolerant of members it does not know.
#include <cstdint>
#include <limits>

#include "dxtrade/types_decode.h"
#include "velmo/json.h"

namespace velmo::dxtrade::types::detail {

namespace {

// The text shows both the JSON type and the value: the string "5" read as an integer gives:
// invalid type: string "5", expected i64.
std::string mismatch(const json& v, std::string_view expected) {
  return fmt::format("invalid type: {} {}, expected {}", v.type_name(), compact(v), expected);
}

// Bridges the library's own record reader to ReadError, where nullopt means success. The target is
// assigned on success only, so a failed read leaves it as it was.
template <class T>
ReadError from_record_reader(const json& v, T& out) {
  auto r = velmo::read_json<T>(v);
  if (!r) return r.error().message();
  out = std::move(*r);
  return std::nullopt;
}

}  // namespace

// Error texts and debug lines are built from this, so a value that cannot be dumped gives an empty
// string instead of an exception.
std::string compact(const json& v) {
  try {
    return v.dump();
  } catch (const json::exception&) {
    return "";  // e.g. a string that is not valid UTF-8
  }
}

ReadError read_value(const json& v, std::string& out) {
  if (!v.is_string()) return mismatch(v, "a string");
  out = v.get<std::string>();
  return std::nullopt;
}

ReadError read_value(const json& v, std::int64_t& out) {
  // Unsigned values come first because is_number_integer() is true for them as well, and a large
  // one would wrap when read as signed. 9223372036854775807 is accepted; 9223372036854775808 is a
  // mismatch.
  if (v.is_number_unsigned()) {
    if (v.get<std::uint64_t>() >
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return mismatch(v, "i64");
    out = static_cast<std::int64_t>(v.get<std::uint64_t>());
    return std::nullopt;
  }
  if (!v.is_number_integer()) return mismatch(v, "i64");
  out = v.get<std::int64_t>();
  return std::nullopt;
}

ReadError read_value(const json& v, double& out) {
  // Integers pass too, so 3 reads as 3.0; the i64 overload is stricter and refuses 3.0.
  if (!v.is_number()) return mismatch(v, "f64");
  out = v.get<double>();
  return std::nullopt;
}

ReadError read_value(const json& v, bool& out) {
  if (!v.is_boolean()) return mismatch(v, "a boolean");
  out = v.get<bool>();
  return std::nullopt;
}

ReadError read_value(const json& v, json& out) {
  out = v;
  return std::nullopt;
}

ReadError read_value(const json& v, velmo::AccountMetrics& out) {
  return from_record_reader(v, out);
}
ReadError read_value(const json& v, Order& out) { return from_record_reader(v, out); }
ReadError read_value(const json& v, Position& out) { return from_record_reader(v, out); }
ReadError read_value(const json& v, Instrument& out) { return from_record_reader(v, out); }

WireReader::WireReader(const json& record, std::string_view what) : what_(what) {
  if (record.is_object() || record.is_array()) {
    // Only the address is kept, so the record must outlive the reader.
    record_ = &record;
  } else {
    fail(fmt::format("invalid type: {}, expected {}", record.type_name(), what));
  }
}

ReadError WireReader::error() const {
  // An array's length can be judged only after the last lookup, when next_index_ equals the number
  // of members asked for. Five elements after three lookups are an error; a shorter array is not.
  // Extra members of an object are not reported.
  if (!error_ && record_ != nullptr && record_->is_array() && record_->size() > next_index_) {
    return fmt::format("invalid length {}, expected {} with at most {} elements", record_->size(),
                       what_, next_index_);
  }
  return error_;
}

const json* WireReader::lookup(std::string_view name) {
  if (error_ || record_ == nullptr) return nullptr;
  if (record_->is_array()) {
    // Arrays are read by position and the name is ignored, so the order of lookups must match the
    // order of elements. The index advances past the end too: after two elements, a third lookup
    // returns null like a missing member.
    const std::size_t index = next_index_++;
    return index < record_->size() ? &(*record_)[index] : nullptr;
  }
  auto it = record_->find(name);
  return it == record_->end() ? nullptr : &*it;
}

}  // namespace velmo::dxtrade::types::detail
