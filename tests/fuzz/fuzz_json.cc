// Arbitrary bytes into the SDK's JSON reader. A text it accepts must come back from
// ToString as compact JSON that it accepts again unchanged, and a container holding the
// value must render JSON that the reader accepts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "norvale/norvale_base.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  CJsonObject json;
  if (!json.Parse(text)) {
    if (!json.IsEmpty()) std::abort();
    return 0;
  }
  const std::string compact = json.ToString();
  CJsonObject again;
  if (!again.Parse(compact) || again.ToString() != compact) std::abort();
  CUIData inner;
  inner.SetData("json", json);
  inner.SetData(text, text);
  CUIData outer;
  outer.SetData("inner", inner);
  CJsonObject rendered;
  if (!rendered.Parse(outer.ToJson())) std::abort();
  return 0;
}
