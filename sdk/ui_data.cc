// CUIData: each storage is one heap block holding its entries (key and value, 48
// trivially copyable bytes each) and, behind them, a sorted index of the entries, so an
// insertion moves small index slots rather than entries. The index holds each key's first
// eight bytes as a number, and lookups search those numbers; appending keys in ascending
// order skips the search. Copying a storage costs one allocation and two memcpy, plus a
// count for each long text and nested container it holds.
//
// Containers nest only through shared storage, and storage is written only while
// unique, so a storage can never reach itself: nesting is a tree (or a DAG of shared
// subtrees). Release, deep copy and rendering walk it without unbounded recursion.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

#include "norvale/norvale_base.h"
#include "sdk/block_pool.h"
#include "sdk/containers.h"
#include "sdk/json_text.h"
#include "sdk/ref_count.h"
#include "sdk/value.h"

namespace norvale_detail {

struct Entry {
  Key key;
  Value value;
};

namespace {

// A key's first eight bytes as a big-endian number, zero-padded: comparing two of
// them orders the keys as their first eight bytes do, without a call to memcmp.
std::uint64_t KeyPrefix(const char* key, std::size_t n) noexcept {
  const auto* b = reinterpret_cast<const unsigned char*>(key);
  if (n >= 8) {  // compilers make this one load and a byte swap
    return std::uint64_t{b[0]} << 56 | std::uint64_t{b[1]} << 48 | std::uint64_t{b[2]} << 40 |
           std::uint64_t{b[3]} << 32 | std::uint64_t{b[4]} << 24 | std::uint64_t{b[5]} << 16 |
           std::uint64_t{b[6]} << 8 | std::uint64_t{b[7]};
  }
  std::uint64_t prefix = 0;
  for (std::size_t i = 0; i < n; ++i) prefix |= std::uint64_t{b[i]} << (56 - 8 * i);
  return prefix;
}

// A key looked up, with its prefix computed once.
struct Probe {
  Probe(const char* k, std::size_t n) : key(k), size(n), prefix(KeyPrefix(k, n)) {}
  explicit Probe(const std::string& k) : Probe(k.data(), k.size()) {}
  const char* key;
  std::size_t size;
  std::uint64_t prefix;
};

// Orders a stored key against a probe by bytes; `prefix` is the stored key's KeyPrefix.
int CompareKeys(std::uint64_t prefix, const Key& key, const Probe& probe) noexcept {
  if (prefix != probe.prefix) return prefix < probe.prefix ? -1 : 1;
  const std::size_t a_size = key.size();
  const std::size_t n = a_size < probe.size ? a_size : probe.size;
  if (n > 8) {
    const int c = std::memcmp(key.data() + 8, probe.key + 8, n - 8);
    if (c != 0) return c;
  }
  return a_size == probe.size ? 0 : (a_size < probe.size ? -1 : 1);
}

}  // namespace

// One entry of the sorted index.
struct Slot {
  std::uint64_t prefix;  // KeyPrefix of the entry's key
  std::uint32_t index;   // position in the entries
};

// The block's header; `capacity` entries and then `capacity` slots follow it.
struct UIDataImpl {
  RefCount refs;
  UIDataImpl* next_dead = nullptr;  // links storages whose release is pending
  std::uint32_t size = 0;           // entries in use, and slots
  std::uint32_t capacity = 0;
  // The entries whose key or value holds a reference (see NoteEntry): copying and
  // releasing a storage count those alone, without reading every entry.
  std::uint64_t holders = 0;
  // The storage's shape (CUIData::GetShape), 0 until named. Named by whoever asks
  // first, even while the storage is shared; reset, while unique, by any write that
  // changes the keys or their kinds.
  mutable std::atomic<std::uint64_t> shape{0};

  Entry* entries() noexcept {
    return reinterpret_cast<Entry*>(reinterpret_cast<unsigned char*>(this) + sizeof(UIDataImpl));
  }
  const Entry* entries() const noexcept { return const_cast<UIDataImpl*>(this)->entries(); }
  Slot* order() noexcept { return reinterpret_cast<Slot*>(entries() + capacity); }
  const Slot* order() const noexcept { return const_cast<UIDataImpl*>(this)->order(); }
  const Entry& at(std::size_t pos) const noexcept { return entries()[order()[pos].index]; }
};

static_assert(sizeof(UIDataImpl) % alignof(Entry) == 0 && alignof(Slot) <= alignof(Entry),
              "entries and slots follow the header aligned");

namespace {

// Bit i of `holders` stands for entry i; the last bit for every entry from kWide on,
// which are then all visited. No bit is set for an entry beyond `size`.
constexpr std::uint32_t kWide = 63;

std::uint64_t HolderBit(std::uint32_t index) noexcept {
  return std::uint64_t{1} << std::min(index, kWide);
}

// Brings the bit of entry `index` in line with what the entry now holds. The wide bit is
// only ever set here, since it may stand for other entries too.
void NoteEntry(UIDataImpl* d, std::uint32_t index) noexcept {
  const Entry& e = d->entries()[index];
  if (e.key.HoldsReference() || e.value.HoldsReference()) {
    d->holders |= HolderBit(index);
  } else if (index < kWide) {
    d->holders &= ~HolderBit(index);
  }
}

// Calls visit(entry) for each entry that may hold a reference.
template <typename Visit>
void ForEachHolder(const UIDataImpl& d, Visit visit) {
  std::uint64_t bits = d.holders & ~HolderBit(kWide);
  while (bits != 0) {
    const auto index = static_cast<std::uint32_t>(__builtin_ctzll(bits));
    bits &= bits - 1;
    visit(d.entries()[index]);
  }
  if ((d.holders & HolderBit(kWide)) == 0) return;
  for (std::uint32_t index = kWide; index < d.size; ++index) visit(d.entries()[index]);
}

// Shapes are never handed out twice while the process runs.
std::atomic<std::uint64_t> g_nextShape{1};

std::uint64_t NameShape(const UIDataImpl& d) noexcept {
  std::uint64_t named = d.shape.load(std::memory_order_relaxed);
  if (named != 0) return named;
  const std::uint64_t fresh = g_nextShape.fetch_add(1, std::memory_order_relaxed);
  return d.shape.compare_exchange_strong(named, fresh, std::memory_order_relaxed) ? fresh : named;
}

// After a write that added or removed a key or changed a key's kind.
void ForgetShape(UIDataImpl* d) noexcept { d->shape.store(0, std::memory_order_relaxed); }

// Room a container gets first; a response envelope fits without regrowth.
constexpr std::size_t kFirstRoom = 16;

std::size_t MaxEntries() noexcept {
  constexpr std::size_t kPerEntry = sizeof(Entry) + sizeof(Slot);
  return std::min<std::size_t>(UINT32_MAX, (SIZE_MAX - sizeof(UIDataImpl)) / kPerEntry);
}

std::size_t BlockBytes(std::size_t capacity) noexcept {
  return sizeof(UIDataImpl) + capacity * (sizeof(Entry) + sizeof(Slot));
}

UIDataImpl* NewData(std::size_t capacity) {
  if (capacity > MaxEntries()) throw std::bad_alloc();
  void* block = AllocateBlock(BlockBytes(capacity));
  auto* data = new (block) UIDataImpl;
  data->capacity = static_cast<std::uint32_t>(capacity);
  return data;
}

void FreeBlock(UIDataImpl* data) noexcept {
  const std::size_t bytes = BlockBytes(data->capacity);
  data->~UIDataImpl();
  ReleaseBlock(data, bytes);
}

// Moves the entries and slots of `from` to the front of `to`, which has the room.
void MoveEntries(const UIDataImpl& from, UIDataImpl* to) noexcept {
  if (from.size == 0) return;
  std::memcpy(static_cast<void*>(to->entries()), from.entries(), from.size * sizeof(Entry));
  std::memcpy(static_cast<void*>(to->order()), from.order(), from.size * sizeof(Slot));
  to->size = from.size;
  to->holders = from.holders;
}

// A copy is made to be written: a small one gets the room of a new container, so
// that the keys added next do not move every entry again.
UIDataImpl* CopyData(const UIDataImpl& from) {
  UIDataImpl* copy = NewData(std::max<std::size_t>(from.size, kFirstRoom));
  MoveEntries(from, copy);
  // Named before the copy takes it, so that every copy of a storage, made on any
  // thread, carries the same shape.
  copy->shape.store(NameShape(from), std::memory_order_relaxed);
  ForEachHolder(*copy, [](const Entry& e) {
    e.key.Share();
    e.value.Share();
  });
  return copy;
}

// Geometric growth of a full, unique storage.
UIDataImpl* Grown(UIDataImpl* data) {
  const std::size_t limit = MaxEntries();
  if (data->size >= limit) throw std::bad_alloc();
  const std::size_t room =
      data->size == 0 ? kFirstRoom : std::min(limit, 2 * std::size_t{data->size});
  UIDataImpl* grown = NewData(room);
  MoveEntries(*data, grown);
  grown->shape.store(data->shape.load(std::memory_order_relaxed), std::memory_order_relaxed);
  FreeBlock(data);  // its references moved with the bytes
  return grown;
}

}  // namespace

void DataAcquire(UIDataImpl* data) noexcept {
  if (data != nullptr) data->refs.Acquire();
}

// Iterative: a storage dropped for the last time hands its nested storages to a list
// before it is freed, so a chain 100,000 deep takes no deeper stack than one level.
void DataRelease(UIDataImpl* data) noexcept {
  if (data == nullptr || !data->refs.Release()) return;
  data->next_dead = nullptr;
  while (data != nullptr) {
    UIDataImpl* dead = data;
    data = dead->next_dead;
    ForEachHolder(*dead, [&data](const Entry& e) {
      e.key.Drop();
      if (e.value.kind() != NorvaleKind::kData) {
        e.value.Drop();
        return;
      }
      UIDataImpl* child = e.value.data();
      if (child != nullptr && child->refs.Release()) {
        child->next_dead = data;
        data = child;
      }
    });
    FreeBlock(dead);
  }
}

namespace {

int CompareAt(const UIDataImpl& d, std::size_t pos, const Probe& probe) {
  return CompareKeys(d.order()[pos].prefix, d.at(pos).key, probe);
}

// First slot whose prefix is not below `prefix`, in a non-empty index. Branch-free:
// mispredicted branches are most of the cost of a search over a few keys. A small
// index is counted through, which has no chain of dependent loads either.
std::size_t PrefixLowerBound(const Slot* order, std::size_t size, std::uint64_t prefix) {
  const Slot* base = order;
  std::size_t n = size;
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
  const auto pos = static_cast<std::size_t>(base - order);
  return base->prefix < prefix ? pos + 1 : pos;
}

// Position in the index of the first key not below the probe's; `found` tells whether
// it is the probe's key. Keys rarely share their first eight bytes, so the full
// comparison is mostly one.
std::size_t LowerBound(const UIDataImpl& d, const Probe& probe, bool* found) {
  *found = false;
  const Slot* order = d.order();
  const std::size_t size = d.size;
  if (size == 0 || order[size - 1].prefix < probe.prefix) return size;  // appending
  const std::size_t pos = PrefixLowerBound(order, size, probe.prefix);
  if (order[pos].prefix != probe.prefix) return pos;
  if (pos + 1 == size || order[pos + 1].prefix != probe.prefix) {
    const int c = CompareAt(d, pos, probe);
    *found = c == 0;
    return c < 0 ? pos + 1 : pos;
  }
  // A run of keys with the probe's prefix: bisect it by the remaining bytes.
  std::size_t low = pos;
  std::size_t high =
      probe.prefix == UINT64_MAX ? size : PrefixLowerBound(order, size, probe.prefix + 1);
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
  return found ? &d->at(pos).value : nullptr;
}

UIDataImpl* MutableData(UIDataImpl*& impl) {
  if (impl == nullptr) {
    impl = NewData(kFirstRoom);
  } else if (!impl->refs.IsUnique()) {
    UIDataImpl* copy = CopyData(*impl);
    DataRelease(impl);
    impl = copy;
  }
  return impl;
}

// A value built for a write, dropped unless the write takes it.
class PendingValue {
 public:
  explicit PendingValue(Value value) noexcept : value_(value) {}
  PendingValue(const PendingValue&) = delete;
  PendingValue& operator=(const PendingValue&) = delete;
  ~PendingValue() {
    if (owned_) value_.Drop();
  }
  Value Take() noexcept {
    owned_ = false;
    return value_;
  }

 private:
  Value value_;
  bool owned_ = true;
};

// `value` is built before the storage is made writable: when it shares this very
// storage, the write then copies it first, and the container holds its old self.
void Store(UIDataImpl*& impl, const std::string& key, Value value) {
  PendingValue pending(value);
  UIDataImpl* d = MutableData(impl);
  const Probe probe(key);
  bool found = false;
  const std::size_t pos = LowerBound(*d, probe, &found);
  if (found) {
    const std::uint32_t index = d->order()[pos].index;
    Value& slot = d->entries()[index].value;
    const Value old = slot;
    slot = pending.Take();
    NoteEntry(d, index);
    if (slot.kind() != old.kind()) ForgetShape(d);
    old.Drop();  // last: the container is whole again whatever the release frees
    return;
  }
  if (d->size == d->capacity) impl = d = Grown(d);
  const Key stored = Key::Make(key.data(), key.size());
  const std::uint32_t index = d->size;
  d->entries()[index] = Entry{stored, pending.Take()};
  NoteEntry(d, index);
  ForgetShape(d);
  Slot* order = d->order();
  std::memmove(static_cast<void*>(order + pos + 1), order + pos, (index - pos) * sizeof(Slot));
  order[pos] = Slot{probe.prefix, index};
  d->size = index + 1;
}

// The last entry fills the hole, and its slot in the index is updated.
void Remove(UIDataImpl* d, std::size_t pos) {
  Slot* order = d->order();
  const std::uint32_t index = order[pos].index;
  const Entry removed = d->entries()[index];
  std::memmove(static_cast<void*>(order + pos), order + pos + 1,
               (d->size - pos - 1) * sizeof(Slot));
  const std::uint32_t last = d->size - 1;
  d->size = last;
  if (index != last) {
    const Key& moved = d->entries()[last].key;
    bool found = false;
    order[LowerBound(*d, Probe(moved.data(), moved.size()), &found)].index = index;
    d->entries()[index] = d->entries()[last];
    NoteEntry(d, index);
  }
  if (last < kWide) d->holders &= ~HolderBit(last);
  ForgetShape(d);
  removed.key.Drop();
  removed.value.Drop();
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
    DataHolder root(NewData(source->size));
    work_.emplace_back(source, root.get());
    while (!work_.empty()) {
      const UIDataImpl* from = work_.back().first;
      UIDataImpl* to = work_.back().second;
      work_.pop_back();
      for (std::size_t i = 0; i < from->size; ++i) CopyEntry(from->entries()[i], to);
      std::memcpy(static_cast<void*>(to->order()), from->order(), from->size * sizeof(Slot));
    }
    return root.Take();
  }

 private:
  // Appends a copy of `e` to `to`; a new nested copy is noted only once `to` owns it,
  // so that a failure anywhere leaves nothing unowned.
  void CopyEntry(const Entry& e, UIDataImpl* to) {
    const Key key = e.key.Clone();
    Value value;
    const void* fresh = nullptr;
    try {
      value = CopyValue(e.value, &fresh);
    } catch (...) {
      key.Drop();
      throw;
    }
    to->entries()[to->size] = Entry{key, value};
    NoteEntry(to, to->size++);
    if (fresh == nullptr) return;
    if (value.kind() == NorvaleKind::kData) {
      copies_.emplace(e.value.data(), value.data());
      work_.emplace_back(e.value.data(), value.data());
    } else {
      copies_.emplace(e.value.table(), value.table());
    }
  }

  // A nested CUIData becomes an empty storage, filled later from `work_`. `fresh` is
  // set when the value is a nested copy made just now.
  Value CopyValue(const Value& v, const void** fresh) {
    switch (v.kind()) {
      case NorvaleKind::kData: {
        if (v.data() == nullptr) return Value::AdoptData(nullptr);
        const auto done = copies_.find(v.data());
        if (done != copies_.end()) {
          auto* copy = static_cast<UIDataImpl*>(done->second);
          DataAcquire(copy);
          return Value::AdoptData(copy);
        }
        *fresh = v.data();
        return Value::AdoptData(NewData(v.data()->size));
      }
      case NorvaleKind::kTable: {
        if (v.table() == nullptr) return Value::AdoptTable(nullptr);
        const auto done = copies_.find(v.table());
        if (done != copies_.end()) {
          auto* copy = static_cast<TableImpl*>(done->second);
          TableAcquire(copy);
          return Value::AdoptTable(copy);
        }
        *fresh = v.table();
        return Value::AdoptTable(TableDeepCopy(v.table()));
      }
      case NorvaleKind::kJson:
        return Value::AdoptJson(JsonClone(v.json()));
      default:
        return v.CloneText();
    }
  }

  std::vector<std::pair<const UIDataImpl*, UIDataImpl*>> work_;
  std::unordered_map<const void*, void*> copies_;  // source storage -> its copy
};

void AppendScalarJson(const Value& value, std::string* out) {
  switch (value.kind()) {
    case NorvaleKind::kText:
      return AppendJsonString(value.text_data(), value.text_size(), out);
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
      if (level + TableJsonDepth(v.table()) > kMaxJsonDepth) break;
      return AppendTableJson(v.table(), out);
    case NorvaleKind::kJson: {
      const std::string& text = JsonText(v.json());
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
  const std::size_t count = d != nullptr ? d->size : 0;
  for (std::size_t i = 0; i < count; ++i) {
    const Entry& e = d->at(i);
    if (i > 0) *out += ',';
    AppendJsonString(e.key.data(), e.key.size(), out);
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
  norvale_detail::JsonAcquire(v->json());
  norvale_detail::JsonRelease(out.impl_);
  out.impl_ = v->json();
  return true;
}

void CUIData::SetData(const std::string& key, const std::string& value) {
  norvale_detail::Store(impl_, key, Value::Text(value.data(), value.size()));
}

void CUIData::SetData(const std::string& key, const char* value) {
  const std::size_t size = value != nullptr ? std::strlen(value) : 0;
  norvale_detail::Store(impl_, key, Value::Text(value != nullptr ? value : "", size));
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
  DataAcquire(value.impl_);
  norvale_detail::Store(impl_, key, Value::AdoptData(value.impl_));
}

void CUIData::SetData(const std::string& key, const CDataTable& value) {
  norvale_detail::TableAcquire(value.impl_);
  norvale_detail::Store(impl_, key, Value::AdoptTable(value.impl_));
}

void CUIData::SetData(const std::string& key, const CJsonObject& value) {
  norvale_detail::JsonAcquire(value.impl_);
  norvale_detail::Store(impl_, key, Value::AdoptJson(value.impl_));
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
  keys.reserve(impl_->size);
  for (std::size_t i = 0; i < impl_->size; ++i) {
    const norvale_detail::Key& key = impl_->at(i).key;
    keys.emplace_back(key.data(), key.size());
  }
  return keys;
}

std::size_t CUIData::GetCount() const { return impl_ != nullptr ? impl_->size : 0; }

std::uint64_t CUIData::GetShape() const {
  return impl_ != nullptr ? norvale_detail::NameShape(*impl_) : 0;
}

// Over the span of a storage of sixteen keys, whatever the storage's size, since its
// size sits in the very line being fetched: a prefetch never faults, and one past the
// end of a smaller storage only brings in a line for nothing.
void CUIData::Prefetch() const {
  if (impl_ == nullptr) return;
  const char* bytes = reinterpret_cast<const char*>(impl_);
  for (std::size_t at = 0; at < norvale_detail::kPooledMaxBytes; at += 64) {
    __builtin_prefetch(bytes + at);
  }
}

const char* CUIData::GetKeyAt(std::size_t index, std::size_t* size, NorvaleKind* kind) const {
  if (impl_ == nullptr || index >= impl_->size) return nullptr;
  const norvale_detail::Entry& e = impl_->at(index);
  *size = e.key.size();
  *kind = e.value.kind();
  return e.key.data();
}

const char* CUIData::GetTextAt(std::size_t index, std::size_t* size) const {
  if (impl_ == nullptr || index >= impl_->size) return nullptr;
  const norvale_detail::Value& value = impl_->at(index).value;
  if (value.kind() != NorvaleKind::kText) return nullptr;
  *size = value.text_size();
  return value.text_data();
}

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
