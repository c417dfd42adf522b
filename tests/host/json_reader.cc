/*
 * Recursive-descent parser that turns JSON text into a JsonValue tree. ParseJson clears the result
 * and starts a CJsonParser; Value looks at the first character and hands over to String, Number,
 * Array or Object, the last two of which call Value again one level deeper. They share one
 * position that only moves forward, and the first false travels straight up and ends the parse.
 */
#include "tests/host/json_reader.h"

#include <cstdlib>

namespace hosttest {
namespace {

// The outermost value has depth 0, so a 66th nested bracket is refused; without a limit, deeply
// nested text could exhaust the stack.
constexpr int kMaxDepth = 64;

class CJsonParser {
 public:
  explicit CJsonParser(const std::string& text) : m_text(text) {}

  bool ParseAll(JsonValue& out) {
    if (!Value(out, 0)) return false;
    SkipBlanks();
    // Text left after the value, as in `1 2`, makes the whole parse fail.
    return m_pos == m_text.size();
  }

 private:
  void SkipBlanks() {
    while (m_pos < m_text.size() && (m_text[m_pos] == ' ' || m_text[m_pos] == '\t' ||
                                     m_text[m_pos] == '\n' || m_text[m_pos] == '\r')) {
      ++m_pos;
    }
  }

  bool Literal(const char* word) {
    const std::string w(word);
    if (m_text.compare(m_pos, w.size(), w) != 0) return false;
    m_pos += w.size();
    return true;
  }

  bool Value(JsonValue& out, int depth) {
    if (depth > kMaxDepth) return false;
    SkipBlanks();
    if (m_pos >= m_text.size()) return false;
    const char c = m_text[m_pos];
    if (c == '{') return Object(out, depth);
    if (c == '[') return Array(out, depth);
    if (c == '"') {
      out.kind = JsonValue::Kind::kString;
      return String(out.text);
    }
    if (c == 't' || c == 'f') {
      out.kind = JsonValue::Kind::kBool;
      out.boolean = c == 't';
      return Literal(c == 't' ? "true" : "false");
    }
    // null sets nothing, so `out` must come in freshly built, as kNull.
    if (c == 'n') return Literal("null");
    return Number(out);
  }

  bool Number(JsonValue& out) {
    const std::size_t start = m_pos;
    if (m_pos < m_text.size() && m_text[m_pos] == '-') ++m_pos;
    const std::size_t first = m_pos;
    // The digit test also keeps out forms that strtod would take, such as -inf.
    if (first >= m_text.size() || !IsDigit(m_text[first])) return false;
    while (m_pos < m_text.size() && IsNumberChar(m_text[m_pos])) ++m_pos;
    // Refuses 01 but lets 0 and 0.5 through.
    if (m_text[first] == '0' && m_pos > first + 1 && IsDigit(m_text[first + 1])) return false;
    const std::string number = m_text.substr(start, m_pos - start);
    char* end = nullptr;
    out.kind = JsonValue::Kind::kNumber;
    out.number = std::strtod(number.c_str(), &end);
    // strtod must use up the whole run of characters: in `1e` or `1-2` it stops early and the
    // number is refused.
    return *end == '\0';
  }

  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
  static bool IsNumberChar(char c) {
    return IsDigit(c) || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
  }

  bool String(std::string& out) {
    ++m_pos;  // the opening quote
    while (m_pos < m_text.size()) {
      const char c = m_text[m_pos++];
      if (c == '"') return true;
      // Without the cast, bytes of UTF-8 text from 0x80 up would be negative where char is signed,
      // and be refused as control characters.
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        out += c;
      } else if (!Escape(out)) {
        return false;
      }
    }
    return false;
  }

  bool Escape(std::string& out) {
    if (m_pos >= m_text.size()) return false;
    const char c = m_text[m_pos++];
    switch (c) {
      case '"':
      case '\\':
      case '/':
        out += c;
        return true;
      case 'b':
        out += '\b';
        return true;
      case 'f':
        out += '\f';
        return true;
      case 'n':
        out += '\n';
        return true;
      case 'r':
        out += '\r';
        return true;
      case 't':
        out += '\t';
        return true;
      case 'u':
        return Unicode(out);
      default:
        return false;
    }
  }

  // \uXXXX as UTF-8; surrogates are kept as their own three bytes, enough for tests.
  bool Unicode(std::string& out) {
    if (m_pos + 4 > m_text.size()) return false;
    unsigned code = 0;
    for (int i = 0; i < 4; ++i) {
      const char h = m_text[m_pos++];
      const int v = IsDigit(h)               ? h - '0'
                    : (h >= 'a' && h <= 'f') ? h - 'a' + 10
                    : (h >= 'A' && h <= 'F') ? h - 'A' + 10
                                             : -1;
      if (v < 0) return false;
      code = code * 16 + static_cast<unsigned>(v);
    }
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
    return true;
  }

  bool Array(JsonValue& out, int depth) {
    out.kind = JsonValue::Kind::kArray;
    ++m_pos;
    SkipBlanks();
    // The empty array is accepted only here; after a comma Value must find an element, so `[1,]`
    // fails.
    if (m_pos < m_text.size() && m_text[m_pos] == ']') return ++m_pos, true;
    for (;;) {
      out.items.emplace_back();
      if (!Value(out.items.back(), depth + 1)) return false;
      SkipBlanks();
      if (m_pos >= m_text.size()) return false;
      const char c = m_text[m_pos++];
      if (c == ']') return true;
      if (c != ',') return false;
    }
  }

  bool Object(JsonValue& out, int depth) {
    out.kind = JsonValue::Kind::kObject;
    ++m_pos;
    SkipBlanks();
    if (m_pos < m_text.size() && m_text[m_pos] == '}') return ++m_pos, true;
    for (;;) {
      SkipBlanks();
      // A key must follow each comma, so `{"a":1,}` fails.
      if (m_pos >= m_text.size() || m_text[m_pos] != '"') return false;
      out.members.emplace_back();
      if (!String(out.members.back().first)) return false;
      SkipBlanks();
      if (m_pos >= m_text.size() || m_text[m_pos++] != ':') return false;
      if (!Value(out.members.back().second, depth + 1)) return false;
      SkipBlanks();
      if (m_pos >= m_text.size()) return false;
      const char c = m_text[m_pos++];
      if (c == '}') return true;
      if (c != ',') return false;
    }
  }

  // Held by reference: the text must outlive the parser.
  const std::string& m_text;
  std::size_t m_pos = 0;
};

}  // namespace

const JsonValue* JsonValue::Find(const std::string& key) const {
  // The parser keeps repeated keys, and the first in text order is returned. The pointer is good
  // only while the object's members stay unchanged.
  for (const auto& member : members) {
    if (member.first == key) return &member.second;
  }
  return nullptr;
}

bool ParseJson(const std::string& text, JsonValue& out) {
  // Needed because strings, items and members are appended to what is there. After a failure `out`
  // may hold the part read so far.
  out = JsonValue();
  return CJsonParser(text).ParseAll(out);
}

}  // namespace hosttest
