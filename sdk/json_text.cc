/*
 * Checks JSON text while squeezing out the whitespace between its tokens, and writes strings and
 * numbers as JSON. CompactJson makes one forward pass with a JsonChecker, whose methods share a
 * cursor and append what they accept to the output, so a refused text leaves a partial result
 * there. Strings and numbers are copied with their original spelling, not decoded. The string
 * writer and the checker use the same UTF-8 test. JsonDepth does no checking and relies on text
 * that has already passed.
 */
#include "sdk/json_text.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace norvale_detail {

namespace {

unsigned char Byte(const char* p) { return static_cast<unsigned char>(*p); }

// Testing for the end first lets a sequence cut off by the end of the text fail without a read
// past it.
bool InRange(const char* p, const char* end, unsigned char low, unsigned char high) {
  return p != end && Byte(p) >= low && Byte(p) <= high;
}

// Length of the well-formed UTF-8 sequence at `p` (no overlong forms, no surrogates,
// nothing above U+10FFFF), or 0.
std::size_t Utf8SequenceLength(const char* p, const char* end) {
  const unsigned char b = Byte(p);
  if (b < 0x80) return 1;
  // Only the second byte has limits that depend on the lead byte. E0 80 80 fails because 80 is
  // below A0 (overlong), and ED A0 80 fails because A0 is above 9F (it would be the surrogate
  // U+D800).
  unsigned char low = 0x80, high = 0xBF;
  std::size_t n = 0;
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    if (b == 0xE0) low = 0xA0;
    if (b == 0xED) high = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    if (b == 0xF0) low = 0x90;
    if (b == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (!InRange(p + 1, end, low, high)) return 0;
  for (std::size_t i = 2; i < n; ++i) {
    if (!InRange(p + i, end, 0x80, 0xBF)) return 0;
  }
  return n;
}

// Bytes from 0x80 up count here only so that AppendJsonString stops and checks them; a well-formed
// sequence is then copied unescaped.
bool NeedsEscape(unsigned char b) { return b < 0x20 || b == '"' || b == '\\' || b >= 0x80; }

void AppendEscapedByte(unsigned char b, std::string* out) {
  static const char kHex[] = "0123456789abcdef";
  switch (b) {
    case '"':
      *out += "\\\"";
      return;
    case '\\':
      *out += "\\\\";
      return;
    case '\b':
      *out += "\\b";
      return;
    case '\f':
      *out += "\\f";
      return;
    case '\n':
      *out += "\\n";
      return;
    case '\r':
      *out += "\\r";
      return;
    case '\t':
      *out += "\\t";
      return;
    default:
      break;
  }
  const char esc[6] = {'\\', 'u', '0', '0', kHex[b >> 4], kHex[b & 15]};
  out->append(esc, sizeof esc);
}

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Recursive descent over one JSON value; depth is bounded by kMaxJsonDepth.
class JsonChecker {
 public:
  // The checker keeps pointers into the text, which must outlive it and stay unchanged.
  JsonChecker(const std::string& text, std::string* out)
      : p_(text.data()), end_(text.data() + text.size()), out_(out) {}

  bool Run() {
    SkipSpace();
    if (!ParseValue()) return false;
    SkipSpace();
    // Anything left after the first value is refused, so "1 2" fails.
    return p_ == end_;
  }

 private:
  void SkipSpace() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }

  bool Take(char c) {
    if (p_ == end_ || *p_ != c) return false;
    *out_ += c;
    ++p_;
    return true;
  }

  bool ParseValue() {
    if (p_ == end_) return false;
    switch (*p_) {
      case '{':
        return ParseContainer('}', true);
      case '[':
        return ParseContainer(']', false);
      case '"':
        return ParseString();
      case 't':
        return ParseWord("true");
      case 'f':
        return ParseWord("false");
      case 'n':
        return ParseWord("null");
      default:
        // Every other character lands here, and a stray one fails because a number needs a digit
        // after its optional minus.
        return ParseNumber();
    }
  }

  // An object (members "key":value) or an array, closed by `close`.
  bool ParseContainer(char close, bool object) {
    // The failing returns leave depth_ raised, which is harmless because any failure ends the
    // whole run.
    if (++depth_ > kMaxJsonDepth) return false;
    *out_ += *p_++;
    SkipSpace();
    // The closing bracket is accepted here for an empty container, and later only after a value.
    // After a comma another value or key must follow, so "[1,]" fails.
    if (Take(close)) return --depth_, true;
    for (;;) {
      SkipSpace();
      if (object) {
        if (!ParseString()) return false;
        SkipSpace();
        if (!Take(':')) return false;
        SkipSpace();
      }
      if (!ParseValue()) return false;
      SkipSpace();
      if (Take(close)) return --depth_, true;
      if (!Take(',')) return false;
    }
  }

  bool ParseString() {
    if (p_ == end_ || *p_ != '"') return false;
    const char* start = p_++;
    while (p_ != end_ && *p_ != '"') {
      const unsigned char b = Byte(p_);
      if (b < 0x20) return false;
      if (b == '\\') {
        // Escapes are stepped over whole, so an escaped quote does not end the string.
        if (!SkipEscape()) return false;
        continue;
      }
      const std::size_t n = Utf8SequenceLength(p_, end_);
      if (n == 0) return false;
      p_ += n;
    }
    if (p_ == end_) return false;
    ++p_;
    out_->append(start, p_);
    return true;
  }

  bool SkipEscape() {
    ++p_;
    if (p_ == end_) return false;
    const char c = *p_++;
    // strchr also matches the terminator of its list, so a zero byte after the backslash has to be
    // ruled out separately.
    if (std::strchr("\"\\/bfnrt", c) != nullptr && c != '\0') return true;
    if (c != 'u') return false;
    for (int i = 0; i < 4; ++i, ++p_) {
      if (p_ == end_ || !IsHex(*p_)) return false;
    }
    return true;
  }

  bool ParseWord(const char* word) {
    const std::size_t n = std::strlen(word);
    // Only the word's own length is compared: "truex" passes here, and the leftover x is refused
    // by the caller.
    if (static_cast<std::size_t>(end_ - p_) < n || std::memcmp(p_, word, n) != 0) return false;
    out_->append(p_, n);
    p_ += n;
    return true;
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
  bool ParseNumber() {
    const char* start = p_;
    if (p_ != end_ && *p_ == '-') ++p_;
    if (p_ == end_ || !IsDigit(*p_)) return false;
    // A leading zero stands alone: for "01" the cursor stops before the 1, which the caller then
    // refuses.
    if (*p_ == '0') {
      ++p_;
    } else {
      SkipDigits();
    }
    if (p_ != end_ && *p_ == '.') {
      ++p_;
      if (!SkipDigits()) return false;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!SkipDigits()) return false;
    }
    out_->append(start, p_);
    return true;
  }

  // Returns false when there was no digit to skip, which is how "1." and "1e+" are refused.
  bool SkipDigits() {
    const char* start = p_;
    while (p_ != end_ && IsDigit(*p_)) ++p_;
    return p_ != start;
  }

  const char* p_;
  const char* end_;
  std::string* out_;
  int depth_ = 0;
};

}  // namespace

void AppendJsonString(const char* bytes, std::size_t size, std::string* out) {
  const char* p = bytes;
  const char* end = bytes + size;
  *out += '"';
  while (p != end) {
    const char* run = p;
    while (p != end && !NeedsEscape(Byte(p))) ++p;
    // Plain bytes are appended a run at a time, not one by one.
    out->append(run, p);
    if (p == end) break;
    if (Byte(p) < 0x80) {
      AppendEscapedByte(Byte(p++), out);
      continue;
    }
    const std::size_t n = Utf8SequenceLength(p, end);
    if (n == 0) {
      AppendEscapedByte(Byte(p++), out);
    } else {
      out->append(p, n);
      p += n;
    }
  }
  *out += '"';
}

void AppendJsonNumber(std::int64_t v, std::string* out) {
  char buf[24];
  // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot run out
  // of room.
  const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v);
  out->append(buf, r.ptr);
}

void AppendJsonNumber(double v, std::string* out) {
  // JSON has no spelling for infinities or NaN.
  if (!std::isfinite(v)) {
    *out += "null";
    return;
  }
  char buf[40];
  // Without a format argument to_chars gives the shortest text that reads back as the same double:
  // 2.5 as "2.5", 1066.0 as "1066".
  const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v);
  out->append(buf, r.ptr);
}

// The output must not be the input string itself, since it is cleared before the text is read. One
// reservation is enough because compacting never lengthens the text.
bool CompactJson(const std::string& text, std::string* out) {
  out->clear();
  out->reserve(text.size());
  return JsonChecker(text, out).Run();
}

// Counts open brackets outside strings and keeps the highest count: [{"a":"]"}] gives 2, a bare
// number 0.
int JsonDepth(const std::string& compact) noexcept {
  int depth = 0, deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < compact.size(); ++i) {
    const char c = compact[i];
    if (in_string) {
      if (c == '\\') {
        // Skips the escaped character, so that \" does not end the string and the second backslash
        // of a pair does not start another escape.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest) deepest = depth;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

}  // namespace norvale_detail
