#include "queue/queue_items.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "platform/static_object.h"

CQueueTaskItem::CQueueTaskItem() : m_next(nullptr) {}

CQueueTaskItem::CQueueTaskItem(const CUIData& data) : CUIData(data), m_next(nullptr) {}

CQueueTaskItem::CQueueTaskItem(const CQueueTaskItem& other)
    : CUIData(other), m_next(other.m_next) {}

CQueueTaskItem& CQueueTaskItem::operator=(const CQueueTaskItem& other) {
  CUIData::operator=(other);
  m_next = other.m_next;
  return *this;
}

CQueueTaskItem::~CQueueTaskItem() = default;

const char* CQueueTaskItem::GetTypeName() const { return "QueueTaskItem"; }

CQueueSendItem::CQueueSendItem(const CQueueTaskItem& item) : CQueueTaskItem(item) {}

CQueueSendItem::~CQueueSendItem() = default;

const char* CQueueSendItem::GetTypeName() const { return "CQueueSendItem"; }

namespace {

// How an envelope key is read from the source and written to the target.
enum class EnvelopeKind { kInteger, kBool, kText, kJson, kTable, kData };

struct EnvelopeKey {
  std::string_view name;
  EnvelopeKind kind;
};

// The sixteen keys, eleven always carried and five containers carried only when the
// source has them, in ascending byte order, the order a container keeps its keys in:
// deciding the shared copy then takes one walk of each container alongside the table,
// and a copy into an empty container only ever appends, which skips the search for each
// key's place.
constexpr EnvelopeKey
    kEnvelope[CQueueRespData::kScalarKeyCount + CQueueRespData::kContainerKeyCount] = {
        {"DATATYPE", EnvelopeKind::kInteger}, {"FundToken", EnvelopeKind::kText},
        {"IsLast", EnvelopeKind::kBool},      {"JsonData", EnvelopeKind::kJson},
        {"MapData", EnvelopeKind::kData},     {"REQTYPE", EnvelopeKind::kInteger},
        {"RawData", EnvelopeKind::kText},     {"Request", EnvelopeKind::kData},
        {"SrcServer", EnvelopeKind::kText},   {"Table", EnvelopeKind::kTable},
        {"TableIndex", EnvelopeKind::kData},  {"To", EnvelopeKind::kText},
        {"Topic", EnvelopeKind::kText},       {"TraceID", EnvelopeKind::kText},
        {"UUID", EnvelopeKind::kText},        {"thread_name", EnvelopeKind::kText},
};

// Whether the first and the last sizeof(Word) of `n` bytes agree, which covers them all
// for n up to twice that.
template <typename Word>
bool SameEnds(const char* a, const char* b, std::size_t n) {
  Word a1, a2, b1, b2;
  std::memcpy(&a1, a, sizeof(Word));
  std::memcpy(&b1, b, sizeof(Word));
  std::memcpy(&a2, a + n - sizeof(Word), sizeof(Word));
  std::memcpy(&b2, b + n - sizeof(Word), sizeof(Word));
  return ((a1 ^ b1) | (a2 ^ b2)) == 0;
}

// Key equality in a few word compares: the keys are short, and a call to memcmp per
// step was most of the cost of the envelope walk.
bool SameKey(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  if (n > 16) return std::memcmp(a.data(), b.data(), n) == 0;
  if (n >= 8) return SameEnds<std::uint64_t>(a.data(), b.data(), n);
  if (n >= 4) return SameEnds<std::uint32_t>(a.data(), b.data(), n);
  if (n >= 2) return SameEnds<std::uint16_t>(a.data(), b.data(), n);
  return n == 0 || a[0] == b[0];
}

constexpr bool InByteOrder() {
  for (std::size_t i = 1; i < std::size(kEnvelope); ++i) {
    if (!(kEnvelope[i - 1].name < kEnvelope[i].name)) return false;
  }
  return true;
}
static_assert(InByteOrder(), "the envelope walk merges kEnvelope with a container's keys");

constexpr bool IsScalar(EnvelopeKind kind) {
  return kind == EnvelopeKind::kInteger || kind == EnvelopeKind::kBool ||
         kind == EnvelopeKind::kText;
}

// Bit i of a set stands for kEnvelope[i].
using KeySet = std::uint32_t;

constexpr KeySet Bit(std::size_t index) { return KeySet{1} << index; }

constexpr KeySet ScalarKeys() {
  KeySet set = 0;
  for (std::size_t i = 0; i < std::size(kEnvelope); ++i) {
    if (IsScalar(kEnvelope[i].kind)) set |= Bit(i);
  }
  return set;
}
constexpr KeySet kScalarKeys = ScalarKeys();

// Writes `key` into `target` only when `source` holds a nested value of type T.
template <typename T>
void CopyContainerIfPresent(const CUIData& source, const std::string& key, CUIData& target) {
  T value;
  if (source.GetDataShared(key, value)) target.SetData(key, value);
}

// The key texts, made once: an envelope copy runs several times per pushed quote. They
// are never destroyed, since the response thread may still copy while statics go; each
// is short enough to be held inline, so nothing of them is left on the heap when the
// library is unloaded.
using KeyTexts = std::array<std::string, std::size(kEnvelope)>;
const std::string& KeyText(std::size_t index) {
  static platform::StaticObject<const KeyTexts> texts([] {
    KeyTexts all;
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = kEnvelope[i].name;
    return all;
  }());
  return (*texts)[index];
}

void CopyEnvelopeKey(const CUIData& source, const EnvelopeKey& entry, const std::string& key,
                     CUIData& target) {
  switch (entry.kind) {
    case EnvelopeKind::kInteger:
      target.SetData(key, source.GetDataLong(key));
      break;
    case EnvelopeKind::kBool:
      target.SetData(key, source.GetDataBool(key));
      break;
    case EnvelopeKind::kText:
      target.SetData(key, source.GetDataString(key));
      break;
    case EnvelopeKind::kJson:
      CopyContainerIfPresent<CJsonObject>(source, key, target);
      break;
    case EnvelopeKind::kTable:
      CopyContainerIfPresent<CDataTable>(source, key, target);
      break;
    case EnvelopeKind::kData:
      CopyContainerIfPresent<CUIData>(source, key, target);
      break;
  }
}

NorvaleKind StoredKind(EnvelopeKind kind) {
  switch (kind) {
    case EnvelopeKind::kInteger:
      return NorvaleKind::kInteger;
    case EnvelopeKind::kBool:
      return NorvaleKind::kBool;
    case EnvelopeKind::kText:
      return NorvaleKind::kText;
    case EnvelopeKind::kJson:
      return NorvaleKind::kJson;
    case EnvelopeKind::kTable:
      return NorvaleKind::kTable;
    case EnvelopeKind::kData:
      break;
  }
  return NorvaleKind::kData;
}

// Walks the keys of `data` and kEnvelope side by side, calling accept(index in
// kEnvelope, kind held) for each key of `data`; false at the first key that is not an
// envelope key or that `accept` refuses. Both ascend, so the match of a key is never
// behind the match of the key before it, and the table's cursor only moves forward.
template <typename Accept>
bool AllEnvelopeKeys(const CUIData& data, Accept accept) {
  std::size_t next = 0;
  std::size_t size = 0;
  NorvaleKind kind = NorvaleKind::kEmpty;
  for (std::size_t i = 0; const char* key = data.GetKeyAt(i, &size, &kind); ++i) {
    const std::string_view text(key, size);
    while (next < std::size(kEnvelope) && !SameKey(kEnvelope[next].name, text)) ++next;
    if (next == std::size(kEnvelope) || !accept(next, kind)) return false;
    ++next;
  }
  return true;
}

// True when `source` holds envelope keys alone, each of the kind its copy writes;
// `present` tells which. Such a source reads back through the copy as it stands.
// `last`, when given, is the verdict of the last walk: a source of its shape is not
// walked again.
template <typename Verdict>
bool HoldsEnvelopeOnly(const CUIData& source, KeySet* present, Verdict* last) {
  const std::uint64_t shape = last != nullptr ? source.GetShape() : 0;
  if (shape != 0 && shape == last->shape) {
    *present = last->keys;
    return last->holds;
  }
  *present = 0;
  const bool holds = AllEnvelopeKeys(source, [present](std::size_t index, NorvaleKind kind) {
    if (kind != StoredKind(kEnvelope[index].kind)) return false;
    *present |= Bit(index);
    return true;
  });
  if (last != nullptr) *last = {shape, *present, holds};
  return holds;
}

// True when every key of `target` is one that the copy of a source holding
// `present` writes, so that nothing of the target outlives the copy; `last` as above.
template <typename Verdict>
bool OverwrittenByCopy(const CUIData& target, KeySet present, Verdict* last) {
  const KeySet written = kScalarKeys | present;
  const std::uint64_t shape = last != nullptr ? target.GetShape() : 0;
  if (shape != 0 && shape == last->shape && written == last->keys) return last->holds;
  const bool holds = AllEnvelopeKeys(
      target, [written](std::size_t index, NorvaleKind) { return (written & Bit(index)) != 0; });
  if (last != nullptr) *last = {shape, written, holds};
  return holds;
}

// What the copy writes for a scalar key the source lacks.
void WriteDefault(EnvelopeKind kind, const std::string& key, CUIData& target) {
  switch (kind) {
    case EnvelopeKind::kInteger:
      return target.SetData(key, 0L);
    case EnvelopeKind::kBool:
      return target.SetData(key, false);
    default:
      return target.SetData(key, std::string());
  }
}

}  // namespace

CQueueRespData::CQueueRespData() {
  SetData("DATATYPE", 2001);
  SetData("REQTYPE", 1);
  SetData("IsLast", true);
  SetData("MapData", CUIData());
  SetData("TableIndex", CUIData());
}

CQueueRespData::CQueueRespData(const CQueueTaskItem& item) : CQueueTaskItem(item) {}

CQueueRespData::CQueueRespData(const CQueueRespData& other) : CQueueTaskItem() {
  CopyEnvelopeFrom(other, nullptr);
}

CQueueRespData& CQueueRespData::operator=(const CQueueRespData& other) {
  if (this != &other) CopyEnvelopeFrom(other, nullptr);
  return *this;
}

void CQueueRespData::AssignEnvelope(const CQueueRespData& other, ShapeMemo& memo) {
  if (this != &other) CopyEnvelopeFrom(other, &memo);
}

CQueueRespData::~CQueueRespData() = default;

const char* CQueueRespData::GetTypeName() const { return "CQueueRespData"; }

// A source of envelope keys alone, of their kinds, over a target that keeps nothing of
// its own gives the source itself plus the defaults of the scalar keys it lacks: the
// target then shares the source's storage instead of reading and writing every key.
// Without a memo no shape is asked for: naming a container's shape for a single copy
// would only cost.
void CQueueRespData::CopyEnvelopeFrom(const CQueueRespData& other, ShapeMemo* memo) {
  KeySet present = 0;
  if (HoldsEnvelopeOnly(other, &present, memo != nullptr ? &memo->m_source : nullptr) &&
      OverwrittenByCopy(*this, present, memo != nullptr ? &memo->m_target : nullptr)) {
    CUIData::operator=(other);
    const KeySet missing = kScalarKeys & ~present;
    for (std::size_t i = 0; i < std::size(kEnvelope); ++i) {
      if ((missing & Bit(i)) != 0) WriteDefault(kEnvelope[i].kind, KeyText(i), *this);
    }
    return;
  }
  for (std::size_t i = 0; i < std::size(kEnvelope); ++i) {
    CopyEnvelopeKey(other, kEnvelope[i], KeyText(i), *this);
  }
}
