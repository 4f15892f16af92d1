// ICU's case mapping, loaded on first use: the order states that need it are rare, and ICU
// linked outright costs every start of every command about 2 ms.
#include "ibkr/decode/unicode_upper.h"

#include <unicode/ustring.h>
#include <unicode/utypes.h>
#include <unicode/uvernum.h>

#include <optional>

#include "dynamic_library.h"
#include "velmo/debug.h"

// ICU's functions carry its major version in their names (u_strToUpper_72); the headers map
// the plain names to them, so the text of a name is the macro's expansion.
#define VELMO_ICU_TEXT(name) VELMO_ICU_TEXT_EXPANDED(name)
#define VELMO_ICU_TEXT_EXPANDED(name) #name

namespace velmo::ibkr {

namespace {

struct IcuCase {
  decltype(&::u_strFromUTF8WithSub) from_utf8;
  decltype(&::u_strToUpper) to_upper;
  decltype(&::u_strToUTF8) to_utf8;
};

std::optional<IcuCase> load() {
  const std::string soname = "libicuuc.so." VELMO_ICU_TEXT(U_ICU_VERSION_MAJOR_NUM);
  const auto library = DynamicLibrary::open(soname);
  if (!library) {
    if (read_debug_env()) {
      diag("[ibkr] ICU is not available, order states stay as TWS writes them: {}",
           library.error());
    }
    return std::nullopt;
  }
  IcuCase icu{};
  if (!library->bind(icu.from_utf8, VELMO_ICU_TEXT(u_strFromUTF8WithSub)) ||
      !library->bind(icu.to_upper, VELMO_ICU_TEXT(u_strToUpper)) ||
      !library->bind(icu.to_utf8, VELMO_ICU_TEXT(u_strToUTF8))) {
    if (read_debug_env()) diag("[ibkr] {} lacks a function velmo uses", soname);
    return std::nullopt;
  }
  return icu;
}

const IcuCase* icu_case() {
  static const auto loaded = load();
  return loaded ? &*loaded : nullptr;
}

}  // namespace

std::string unicode_upper(std::string_view text) {
  if (text.empty()) return {};
  const IcuCase* icu = icu_case();
  if (icu == nullptr) return std::string(text);

  UErrorCode status = U_ZERO_ERROR;
  int32_t utf16_length = 0;
  icu->from_utf8(nullptr, 0, &utf16_length, text.data(), static_cast<int32_t>(text.size()), 0xFFFD,
                 nullptr, &status);
  status = U_ZERO_ERROR;  // U_BUFFER_OVERFLOW_ERROR is the expected answer of the pre-flight
  std::u16string utf16(static_cast<std::size_t>(utf16_length), u'\0');
  icu->from_utf8(utf16.data(), utf16_length, nullptr, text.data(),
                 static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return std::string(text);

  // Upper-casing can grow the text (ß -> SS, ŉ -> ʼN): pre-flight for the length.
  status = U_ZERO_ERROR;
  const int32_t upper_length = icu->to_upper(nullptr, 0, utf16.data(), utf16_length, "", &status);
  status = U_ZERO_ERROR;
  std::u16string upper(static_cast<std::size_t>(upper_length), u'\0');
  icu->to_upper(upper.data(), upper_length, utf16.data(), utf16_length, "", &status);
  if (U_FAILURE(status)) return std::string(text);

  status = U_ZERO_ERROR;
  int32_t utf8_length = 0;
  icu->to_utf8(nullptr, 0, &utf8_length, upper.data(), upper_length, &status);
  status = U_ZERO_ERROR;
  std::string utf8(static_cast<std::size_t>(utf8_length), '\0');
  icu->to_utf8(utf8.data(), utf8_length, nullptr, upper.data(), upper_length, &status);
  if (U_FAILURE(status)) return std::string(text);
  return utf8;
}

}  // namespace velmo::ibkr
