// The typed reader for the DXtrade push channel's wire structures: strict about JSON types
// (no numbers written as strings), tolerant of members it does not know.
#include <cstdint>
#include <limits>

#include "dxtrade/types_decode.h"
#include "velmo/json.h"

namespace velmo::dxtrade::types::detail {

namespace {

std::string mismatch(const json& v, std::string_view expected) {
  return fmt::format("invalid type: {} {}, expected {}", v.type_name(), compact(v), expected);
}

template <class T>
ReadError from_record_reader(const json& v, T& out) {
  auto r = velmo::read_json<T>(v);
  if (!r) return r.error().message();
  out = std::move(*r);
  return std::nullopt;
}

}  // namespace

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
  if (v.is_number_unsigned()) {
    if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return mismatch(v, "i64");
    out = static_cast<std::int64_t>(v.get<std::uint64_t>());
    return std::nullopt;
  }
  if (!v.is_number_integer()) return mismatch(v, "i64");
  out = v.get<std::int64_t>();
  return std::nullopt;
}

ReadError read_value(const json& v, double& out) {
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

ReadError read_value(const json& v, velmo::AccountMetrics& out) { return from_record_reader(v, out); }
ReadError read_value(const json& v, Order& out) { return from_record_reader(v, out); }
ReadError read_value(const json& v, Position& out) { return from_record_reader(v, out); }
ReadError read_value(const json& v, Instrument& out) { return from_record_reader(v, out); }

WireReader::WireReader(const json& record, std::span<const std::string_view> names,
                       std::string_view what)
    : what_(what) {
  if (record.is_object()) {
    object_ = &record;
  } else if (record.is_array()) {
    // The array form lists the member values in declaration order; it may stop early.
    if (record.size() > names.size()) {
      fail(fmt::format("invalid length {}, expected {} with at most {} elements", record.size(),
                       what, names.size()));
      return;
    }
    positional_ = json::object();
    for (std::size_t i = 0; i < record.size(); ++i) positional_[std::string(names[i])] = record[i];
    object_ = &positional_;
  } else {
    fail(fmt::format("invalid type: {}, expected {}", record.type_name(), what));
  }
}

const json* WireReader::lookup(std::string_view name) const {
  if (error_ || object_ == nullptr) return nullptr;
  auto it = object_->find(name);
  return it == object_->end() ? nullptr : &*it;
}

}  // namespace velmo::dxtrade::types::detail
