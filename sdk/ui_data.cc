// CUIData: entries in a flat vector with a sorted index beside it, so an insertion
// moves small index slots rather than entries. The index holds each key's first eight
// bytes as a number, and lookups search those numbers; appending keys in ascending
// order skips the search.
//
// Containers nest only through shared storage, and storage is written only while
// unique, so a storage can never reach itself: nesting is a tree (or a DAG of shared
// subtrees). Release, deep copy and rendering walk it without unbounded recursion.

#include <algorithm>
#include <cstdint>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

#include "norvale/norvale_base.h"
#include "sdk/containers.h"
#include "sdk/json_text.h"
#include "sdk/ref_count.h"
#include "sdk/value.h"

namespace norvale_detail {

struct Entry {
  Entry(const std::string& k, Value&& v) : key(k), value(std::move(v)) {}
  std::string key;
  Value value;
};

namespace {

// A key's first eight bytes as a big-endian number, zero-padded: comparing two of
// them orders the keys as their first eight bytes do, without a call to memcmp.
std::uint64_t KeyPrefix(const std::string& key) noexcept {
  const auto* b = reinterpret_cast<const unsigned char*>(key.data());
  const std::size_t n = key.size();
  if (n >= 8) {  // compilers make this one load and a byte swap
    return std::uint64_t{b[0]} << 56 | std::uint64_t{b[1]} << 48 | std::uint64_t{b[2]} << 40 |
           std::uint64_t{b[3]} << 32 | std::uint64_t{b[4]} << 24 | std::uint64_t{b[5]} << 16 |
           std::uint64_t{b[6]} << 8 | std::uint64_t{b[7]};
  }
  std::uint64_t prefix = 0;
  for (std::size_t i = 0; i < n; ++i) prefix |= std::uint64_t{b[i]} << (56 - 8 * i);
  return prefix;
}

// Orders keys by bytes; `prefix_a` and `prefix_b` are their KeyPrefix.
int CompareKeys(std::uint64_t prefix_a, const std::string& a, std::uint64_t prefix_b,
                const std::string& b) noexcept {
  if (prefix_a != prefix_b) return prefix_a < prefix_b ? -1 : 1;
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 8; i < n; ++i) {
    if (a[i] != b[i]) {
      return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]) ? -1 : 1;
    }
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace

// One entry of the sorted index.
struct Slot {
  std::uint64_t prefix;  // KeyPrefix of the entry's key
  std::uint32_t index;   // position in `entries`
};

// Room a container gets first; a response envelope fits without regrowth.
constexpr std::size_t kFirstRoom = 16;

struct UIDataImpl {
  UIDataImpl() = default;
  // A copy is made to be written: a small one gets the room of a new container, so
  // that the keys added next do not move every entry again.
  UIDataImpl(const UIDataImpl& other) {
    entries.reserve(std::max(other.entries.size(), kFirstRoom));
    entries.insert(entries.end(), other.entries.begin(), other.entries.end());
    order.reserve(std::max(other.order.size(), kFirstRoom));
    order.insert(order.end(), other.order.begin(), other.order.end());
  }
  UIDataImpl& operator=(const UIDataImpl&) = delete;

  RefCount refs;
  std::vector<Entry> entries;       // in no particular order
  std::vector<Slot> order;          // the entries by ascending key
  UIDataImpl* next_dead = nullptr;  // links storages whose release is pending
};

void DataAcquire(UIDataImpl* data) noexcept {
  if (data != nullptr) data->refs.Acquire();
}

// Iterative: a storage dropped for the last time hands its nested storages to a list
// before it is deleted, so a chain 100,000 deep takes no deeper stack than one level.
void DataRelease(UIDataImpl* data) noexcept {
  if (data == nullptr || !data->refs.Release()) return;
  data->next_dead = nullptr;
  while (data != nullptr) {
    UIDataImpl* dead = data;
    data = dead->next_dead;
    for (Entry& e : dead->entries) {
      UIDataImpl* child = e.value.StealData();
      if (child != nullptr && child->refs.Release()) {
        child->next_dead = data;
        data = child;
      }
    }
    delete dead;
  }
}

namespace {

// A key looked up, with its prefix computed once.
struct Probe {
  explicit Probe(const std::string& k) : key(k), prefix(KeyPrefix(k)) {}
  const std::string& key;
  std::uint64_t prefix;
};

int CompareAt(const UIDataImpl& d, std::size_t pos, const Probe& probe) {
  const Slot& slot = d.order[pos];
  return CompareKeys(slot.prefix, d.entries[slot.index].key, probe.prefix, probe.key);
}

// First slot whose prefix is not below `prefix`, in a non-empty index. Branch-free:
// mispredicted branches are most of the cost of a search over a few keys. A small
// index is counted through, which has no chain of dependent loads either.
std::size_t PrefixLowerBound(const std::vector<Slot>& order, std::uint64_t prefix) {
  const Slot* base = order.data();
  std::size_t n = order.size();
  if (n <= 16) {
    std::size_t below = 0;
    for (std::size_t i = 0; i < n; ++i) below += base[i].prefix < prefix ? 1 : 0;
    return below;
  }
  while (n > 1) {
    const std::size_t half = n / 2;
    base = base[half].prefix < prefix ? base + half : base;
    n -= half;
  }
  const auto pos = static_cast<std::size_t>(base - order.data());
  return base->prefix < prefix ? pos + 1 : pos;
}

// Position in `order` of the first key not below the probe's; `found` tells whether
// it is the probe's key. Keys rarely share their first eight bytes, so the full
// comparison is mostly one.
std::size_t LowerBound(const UIDataImpl& d, const Probe& probe, bool* found) {
  *found = false;
  const std::size_t size = d.order.size();
  if (size == 0 || d.order[size - 1].prefix < probe.prefix) return size;  // appending
  const std::size_t pos = PrefixLowerBound(d.order, probe.prefix);
  if (d.order[pos].prefix != probe.prefix) return pos;
  if (pos + 1 == size || d.order[pos + 1].prefix != probe.prefix) {
    const int c = CompareAt(d, pos, probe);
    *found = c == 0;
    return c < 0 ? pos + 1 : pos;
  }
  // A run of keys with the probe's prefix: bisect it by the remaining bytes.
  std::size_t low = pos;
  std::size_t high =
      probe.prefix == UINT64_MAX ? size : PrefixLowerBound(d.order, probe.prefix + 1);
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    if (CompareAt(d, mid, probe) < 0) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  *found = low < size && CompareAt(d, low, probe) == 0;
  return low;
}

const Value* Find(const UIDataImpl* d, const std::string& key) {
  if (d == nullptr) return nullptr;
  bool found = false;
  const std::size_t pos = LowerBound(*d, Probe(key), &found);
  return found ? &d->entries[d->order[pos].index].value : nullptr;
}

UIDataImpl* MutableData(UIDataImpl*& impl) {
  if (impl == nullptr) {
    impl = new UIDataImpl;
  } else if (!impl->refs.IsUnique()) {
    UIDataImpl* copy = new UIDataImpl(*impl);
    DataRelease(impl);
    impl = copy;
  }
  return impl;
}

// Geometric growth; a size the index cannot address is an allocation failure.
template <typename T>
void Grow(std::vector<T>* v) {
  const std::size_t size = v->size();
  if (size < v->capacity()) return;
  const std::size_t limit = std::min<std::size_t>(v->max_size(), UINT32_MAX);
  if (size >= limit) throw std::bad_alloc();
  v->reserve(size == 0 ? kFirstRoom : std::min(limit, 2 * size));
}

// `value` is built before the storage is made writable: when it shares this very
// storage, the write then copies it first, and the container holds its old self.
void Store(UIDataImpl*& impl, const std::string& key, Value&& value) {
  UIDataImpl* d = MutableData(impl);
  const Probe probe(key);
  bool found = false;
  const std::size_t pos = LowerBound(*d, probe, &found);
  if (found) {
    d->entries[d->order[pos].index].value = std::move(value);
    return;
  }
  Grow(&d->order);
  Grow(&d->entries);
  const Slot slot = {probe.prefix, static_cast<std::uint32_t>(d->entries.size())};
  d->entries.emplace_back(key, std::move(value));
  d->order.insert(d->order.begin() + static_cast<std::ptrdiff_t>(pos), slot);
}

// The last entry fills the hole, and its slot in `order` is updated.
void Remove(UIDataImpl* d, std::size_t pos) {
  const std::uint32_t index = d->order[pos].index;
  d->order.erase(d->order.begin() + static_cast<std::ptrdiff_t>(pos));
  const auto last = static_cast<std::uint32_t>(d->entries.size() - 1);
  if (index != last) {
    bool found = false;
    d->order[LowerBound(*d, Probe(d->entries[last].key), &found)].index = index;
    d->entries[index] = std::move(d->entries[last]);
  }
  d->entries.pop_back();
}

CJsonObject JsonDeepCopy(const CJsonObject& json) {
  CJsonObject copy;
  if (!json.IsEmpty()) copy.Parse(json.ToString());
  return copy;
}

// Holds the root of a deep copy under construction, released if the copy fails.
class DataHolder {
 public:
  explicit DataHolder(UIDataImpl* data) : data_(data) {}
  DataHolder(const DataHolder&) = delete;
  DataHolder& operator=(const DataHolder&) = delete;
  ~DataHolder() { DataRelease(data_); }
  UIDataImpl* get() const { return data_; }
  UIDataImpl* Take() { return std::exchange(data_, nullptr); }

 private:
  UIDataImpl* data_;
};

// Copies every distinct nested storage once, without recursion. A storage shared at
// several places of the source is shared at the same places of the copy (and with
// nothing else), so a source of shared subtrees costs its size, not its unfolding.
class DeepCopier {
 public:
  UIDataImpl* Run(const UIDataImpl* source) {
    if (source == nullptr) return nullptr;
    DataHolder root(new UIDataImpl);
    work_.emplace_back(source, root.get());
    while (!work_.empty()) {
      const UIDataImpl* from = work_.back().first;
      UIDataImpl* to = work_.back().second;
      work_.pop_back();
      to->entries.reserve(from->entries.size());
      for (const Entry& e : from->entries) to->entries.emplace_back(e.key, CopyValue(e.value));
      to->order = from->order;
    }
    return root.Take();
  }

 private:
  // A nested CUIData becomes an empty storage, filled later from `work_`.
  Value CopyValue(const Value& v) {
    switch (v.kind()) {
      case NorvaleKind::kData: {
        if (v.data() == nullptr) return Value::AdoptData(nullptr);
        const auto done = copies_.find(v.data());
        if (done != copies_.end()) return Value::SharedData(static_cast<UIDataImpl*>(done->second));
        Value copy = Value::AdoptData(new UIDataImpl);
        copies_.emplace(v.data(), copy.data());
        work_.emplace_back(v.data(), copy.data());
        return copy;
      }
      case NorvaleKind::kTable: {
        if (v.table() == nullptr) return Value::AdoptTable(nullptr);
        const auto done = copies_.find(v.table());
        if (done != copies_.end()) return Value::SharedTable(static_cast<TableImpl*>(done->second));
        Value copy = Value::AdoptTable(TableDeepCopy(v.table()));
        copies_.emplace(v.table(), copy.table());
        return copy;
      }
      case NorvaleKind::kJson:
        return Value::Json(JsonDeepCopy(v.json()));
      default:
        return v;
    }
  }

  std::vector<std::pair<const UIDataImpl*, UIDataImpl*>> work_;
  std::unordered_map<const void*, void*> copies_;  // source storage -> its copy
};

void AppendScalarJson(const Value& value, std::string* out) {
  switch (value.kind()) {
    case NorvaleKind::kText:
      return AppendJsonString(value.text(), out);
    case NorvaleKind::kInteger:
      return AppendJsonNumber(value.integer(), out);
    case NorvaleKind::kDouble:
      return AppendJsonNumber(value.real(), out);
    case NorvaleKind::kBool:
      *out += value.boolean() ? "true" : "false";
      return;
    default:
      *out += "null";
      return;
  }
}

void AppendDataJson(const UIDataImpl* d, int level, std::string* out);

// `level` counts the objects and arrays around the value.
void AppendValueJson(const Value& v, int level, std::string* out) {
  switch (v.kind()) {
    case NorvaleKind::kData:
      if (level + 1 > kMaxJsonDepth) break;
      return AppendDataJson(v.data(), level, out);
    case NorvaleKind::kTable:
      if (level + kTableJsonDepth > kMaxJsonDepth) break;
      return AppendTableJson(v.table(), out);
    case NorvaleKind::kJson: {
      const std::string text = v.json().ToString();
      if (level + JsonDepth(text) > kMaxJsonDepth) break;
      *out += text;
      return;
    }
    default:
      return AppendScalarJson(v, out);
  }
  *out += "null";
}

void AppendDataJson(const UIDataImpl* d, int level, std::string* out) {
  *out += '{';
  const std::size_t count = d != nullptr ? d->order.size() : 0;
  for (std::size_t i = 0; i < count; ++i) {
    const Entry& e = d->entries[d->order[i].index];
    if (i > 0) *out += ',';
    AppendJsonString(e.key, out);
    *out += ':';
    AppendValueJson(e.value, level + 1, out);
  }
  *out += '}';
}

}  // namespace

}  // namespace norvale_detail

using norvale_detail::DataAcquire;
using norvale_detail::DataRelease;
using norvale_detail::UIDataImpl;
using norvale_detail::Value;

CUIData::CUIData() : impl_(nullptr) {}

CUIData::CUIData(const CUIData& other) : impl_(other.impl_) { DataAcquire(impl_); }

CUIData::CUIData(CUIData&& other) noexcept : impl_(other.impl_) { other.impl_ = nullptr; }

CUIData& CUIData::operator=(const CUIData& other) {
  DataAcquire(other.impl_);
  DataRelease(impl_);
  impl_ = other.impl_;
  return *this;
}

CUIData& CUIData::operator=(CUIData&& other) noexcept {
  if (this != &other) {
    DataRelease(impl_);
    impl_ = other.impl_;
    other.impl_ = nullptr;
  }
  return *this;
}

CUIData::~CUIData() { DataRelease(impl_); }

void CUIData::DeepCopyFrom(const CUIData& source) {
  UIDataImpl* copy = norvale_detail::DeepCopier().Run(source.impl_);
  DataRelease(impl_);
  impl_ = copy;
}

std::string CUIData::GetDataString(const std::string& key) const {
  const Value* v = norvale_detail::Find(impl_, key);
  return v != nullptr ? v->AsText() : std::string();
}

long CUIData::GetDataLong(const std::string& key) const {
  const Value* v = norvale_detail::Find(impl_, key);
  return v != nullptr ? v->AsLong() : 0;
}

double CUIData::GetDataDouble(const std::string& key) const {
  const Value* v = norvale_detail::Find(impl_, key);
  return v != nullptr ? v->AsDouble() : 0.0;
}

bool CUIData::GetDataBool(const std::string& key) const {
  const Value* v = norvale_detail::Find(impl_, key);
  return v != nullptr && v->AsBool();
}

bool CUIData::GetDataShared(const std::string& key, CUIData& out) const {
  const Value* v = norvale_detail::Find(impl_, key);
  if (v == nullptr || v->kind() != NorvaleKind::kData) return false;
  UIDataImpl* shared = v->data();
  DataAcquire(shared);  // before `out` lets go: `out` may be this container
  DataRelease(out.impl_);
  out.impl_ = shared;
  return true;
}

bool CUIData::GetDataShared(const std::string& key, CDataTable& out) const {
  const Value* v = norvale_detail::Find(impl_, key);
  if (v == nullptr || v->kind() != NorvaleKind::kTable) return false;
  norvale_detail::TableAcquire(v->table());
  norvale_detail::TableRelease(out.impl_);
  out.impl_ = v->table();
  return true;
}

bool CUIData::GetDataShared(const std::string& key, CJsonObject& out) const {
  const Value* v = norvale_detail::Find(impl_, key);
  if (v == nullptr || v->kind() != NorvaleKind::kJson) return false;
  out = v->json();
  return true;
}

void CUIData::SetData(const std::string& key, const std::string& value) {
  norvale_detail::Store(impl_, key, Value(value));
}

void CUIData::SetData(const std::string& key, const char* value) {
  norvale_detail::Store(impl_, key, Value(value != nullptr ? std::string(value) : std::string()));
}

void CUIData::SetData(const std::string& key, int value) {
  norvale_detail::Store(impl_, key, Value::Integer(value));
}

void CUIData::SetData(const std::string& key, long value) {
  norvale_detail::Store(impl_, key, Value::Integer(value));
}

void CUIData::SetData(const std::string& key, double value) {
  norvale_detail::Store(impl_, key, Value::Double(value));
}

void CUIData::SetData(const std::string& key, bool value) {
  norvale_detail::Store(impl_, key, Value::Bool(value));
}

void CUIData::SetData(const std::string& key, const CUIData& value) {
  norvale_detail::Store(impl_, key, Value::SharedData(value.impl_));
}

void CUIData::SetData(const std::string& key, const CDataTable& value) {
  norvale_detail::Store(impl_, key, Value::SharedTable(value.impl_));
}

void CUIData::SetData(const std::string& key, const CJsonObject& value) {
  norvale_detail::Store(impl_, key, Value::Json(value));
}

bool CUIData::HasKey(const std::string& key) const {
  return norvale_detail::Find(impl_, key) != nullptr;
}

NorvaleKind CUIData::GetKind(const std::string& key) const {
  const Value* v = norvale_detail::Find(impl_, key);
  return v != nullptr ? v->kind() : NorvaleKind::kEmpty;
}

std::vector<std::string> CUIData::GetKeys() const {
  std::vector<std::string> keys;
  if (impl_ == nullptr) return keys;
  keys.reserve(impl_->order.size());
  for (const norvale_detail::Slot& slot : impl_->order) {
    keys.push_back(impl_->entries[slot.index].key);
  }
  return keys;
}

std::size_t CUIData::GetCount() const { return impl_ != nullptr ? impl_->entries.size() : 0; }

bool CUIData::RemoveData(const std::string& key) {
  if (norvale_detail::Find(impl_, key) == nullptr) return false;
  UIDataImpl* d = norvale_detail::MutableData(impl_);
  bool found = false;
  norvale_detail::Remove(d, norvale_detail::LowerBound(*d, norvale_detail::Probe(key), &found));
  return true;
}

void CUIData::Clear() {
  DataRelease(impl_);
  impl_ = nullptr;
}

std::string CUIData::ToJson() const {
  std::string out;
  norvale_detail::AppendDataJson(impl_, 0, &out);
  return out;
}
