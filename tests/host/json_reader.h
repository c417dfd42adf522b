// A small JSON reader for the host tests: enough to take quote-host's output apart and
// look at its keys, tables and cells. Strict RFC 8259 syntax; no streaming.
#ifndef ZIDIDIRERA_TESTS_HOST_JSON_READER_H_
#define ZIDIDIRERA_TESTS_HOST_JSON_READER_H_

#include <string>
#include <utility>
#include <vector>

namespace hosttest {

struct JsonValue {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  bool boolean = false;
  double number = 0;
  std::string text;
  std::vector<JsonValue> items;                            // kArray
  std::vector<std::pair<std::string, JsonValue>> members;  // kObject, in text order

  // The member of an object, or null when there is none (or this is no object).
  const JsonValue* Find(const std::string& key) const;
  bool IsNull() const { return kind == Kind::kNull; }
};

// Parses one whole JSON text; false when it is not exactly one well-formed value.
bool ParseJson(const std::string& text, JsonValue& out);

}  // namespace hosttest

#endif  // ZIDIDIRERA_TESTS_HOST_JSON_READER_H_
