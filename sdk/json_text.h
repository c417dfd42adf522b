// JSON text: writing strings and numbers, and checking that a text is one JSON value.
//
// Stateless functions, safe for concurrent use.
#ifndef ZIDIDIRERA_SDK_JSON_TEXT_H_
#define ZIDIDIRERA_SDK_JSON_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace norvale_detail {

// Deepest nesting of objects and arrays that Parse accepts and ToJson writes; a value
// that would go deeper is written as null. It bounds the recursion of both.
constexpr int kMaxJsonDepth = 256;

// Appends `bytes` as a JSON string. Valid UTF-8 passes through; quotes, backslashes
// and control characters are escaped, and every byte that is not part of a valid
// UTF-8 sequence is written as \u00XX.
void AppendJsonString(const char* bytes, std::size_t size, std::string* out);
inline void AppendJsonString(const std::string& bytes, std::string* out) {
  AppendJsonString(bytes.data(), bytes.size(), out);
}
void AppendJsonNumber(std::int64_t v, std::string* out);
// NaN and infinities have no JSON form and are written as null.
void AppendJsonNumber(double v, std::string* out);

// Checks that `text` is exactly one JSON value (RFC 8259, UTF-8, nesting at most
// kMaxJsonDepth) and writes it to `out` without the whitespace outside strings.
bool CompactJson(const std::string& text, std::string* out);
// Nesting depth of a compact, valid JSON text (0 for a scalar).
int JsonDepth(const std::string& compact) noexcept;

}  // namespace norvale_detail

#endif  // ZIDIDIRERA_SDK_JSON_TEXT_H_
