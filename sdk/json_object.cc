// CJsonObject: validated compact JSON text, shared between copies. Parse replaces the
// text whole, so a shared text is never copied: Parse gives this object new storage.

#include <string>
#include <utility>

#include "norvale/norvale_base.h"
#include "platform/static_object.h"
#include "sdk/json_text.h"
#include "sdk/ref_count.h"
#include "sdk/value.h"

namespace norvale_detail {

// A null JsonImpl pointer stands for the empty object. A new block starts with a count of one,
// which belongs to whoever created it.
struct JsonImpl {
  RefCount refs;
  std::string text;
};

void JsonAcquire(JsonImpl* json) noexcept {
  if (json != nullptr) json->refs.Acquire();
}

void JsonRelease(JsonImpl* json) noexcept {
  if (json != nullptr && json->refs.Release()) delete json;
}

// The reference stays good only while the caller's hold on `json` lasts; a null pointer reads as
// the static "null".
const std::string& JsonText(const JsonImpl* json) noexcept {
  static platform::StaticObject<const std::string> null_text("null");
  return json != nullptr ? json->text : *null_text;
}

JsonImpl* JsonClone(const JsonImpl* json) {
  if (json == nullptr) return nullptr;
  JsonImpl* copy = new JsonImpl;
  // Copying the text can throw, and nothing else owns the new block yet.
  try {
    copy->text = json->text;
  } catch (...) {
    delete copy;
    throw;
  }
  return copy;
}

}  // namespace norvale_detail

using norvale_detail::JsonAcquire;
using norvale_detail::JsonRelease;

CJsonObject::CJsonObject() : impl_(nullptr) {}

CJsonObject::CJsonObject(const CJsonObject& other) : impl_(other.impl_) { JsonAcquire(impl_); }

CJsonObject::CJsonObject(CJsonObject&& other) noexcept : impl_(other.impl_) {
  other.impl_ = nullptr;
}

CJsonObject& CJsonObject::operator=(const CJsonObject& other) {
  // Acquiring first keeps self-assignment from freeing a block whose count is 1: it goes to 2,
  // then back to 1.
  JsonAcquire(other.impl_);
  JsonRelease(impl_);
  impl_ = other.impl_;
  return *this;
}

CJsonObject& CJsonObject::operator=(CJsonObject&& other) noexcept {
  // Without this test, a self-move would drop the value and leave null.
  if (this != &other) {
    JsonRelease(impl_);
    impl_ = other.impl_;
    other.impl_ = nullptr;
  }
  return *this;
}

CJsonObject::~CJsonObject() { JsonRelease(impl_); }

bool CJsonObject::Parse(const std::string& text) {
  std::string compact;
  if (!norvale_detail::CompactJson(text, &compact)) return false;
  if (impl_ == nullptr || !impl_->refs.IsUnique()) {
    // Allocated before the old block is released, so a throwing `new` leaves the object unchanged.
    norvale_detail::JsonImpl* fresh = new norvale_detail::JsonImpl;
    JsonRelease(impl_);
    impl_ = fresh;
  }
  impl_->text.swap(compact);
  return true;
}

std::string CJsonObject::ToString() const { return norvale_detail::JsonText(impl_); }

// After Parse("null") this is false, though ToString gives "null" either way.
bool CJsonObject::IsEmpty() const { return impl_ == nullptr; }
