// The Unicode module (libvelmo-unicode): ICU's full upper-casing in the root locale, opened
// by unicode_upper the first time an order state needs it (see backend_module.h).
#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <string>
#include <string_view>

extern "C" __attribute__((visibility("default"))) bool velmo_unicode_upper_v1(std::string_view text,
                                                                              std::string& upper) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t utf16_length = 0;
  u_strFromUTF8WithSub(nullptr, 0, &utf16_length, text.data(), static_cast<int32_t>(text.size()),
                       0xFFFD, nullptr, &status);
  status = U_ZERO_ERROR;  // U_BUFFER_OVERFLOW_ERROR is the expected answer of the pre-flight
  std::u16string utf16(static_cast<std::size_t>(utf16_length), u'\0');
  u_strFromUTF8WithSub(utf16.data(), utf16_length, nullptr, text.data(),
                       static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return false;

  // Upper-casing can grow the text (ß -> SS, ŉ -> ʼN): pre-flight for the length.
  status = U_ZERO_ERROR;
  const int32_t upper_length = u_strToUpper(nullptr, 0, utf16.data(), utf16_length, "", &status);
  status = U_ZERO_ERROR;
  std::u16string upper16(static_cast<std::size_t>(upper_length), u'\0');
  u_strToUpper(upper16.data(), upper_length, utf16.data(), utf16_length, "", &status);
  if (U_FAILURE(status)) return false;

  status = U_ZERO_ERROR;
  int32_t utf8_length = 0;
  u_strToUTF8(nullptr, 0, &utf8_length, upper16.data(), upper_length, &status);
  status = U_ZERO_ERROR;
  upper.assign(static_cast<std::size_t>(utf8_length), '\0');
  u_strToUTF8(upper.data(), utf8_length, nullptr, upper16.data(), upper_length, &status);
  return !U_FAILURE(status);
}
