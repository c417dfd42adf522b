#include "queue/queue_items.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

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
  const char* name;
  EnvelopeKind kind;
};

// The sixteen keys, eleven always carried and five containers carried only when the
// source has them, in ascending byte order: a copy into an empty container then only
// ever appends, which skips the search for each key's place.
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

// Writes `key` into `target` only when `source` holds a nested value of type T.
template <typename T>
void CopyContainerIfPresent(const CUIData& source, const std::string& key, CUIData& target) {
  T value;
  if (source.GetDataShared(key, value)) target.SetData(key, value);
}

// The key texts, made once: an envelope copy runs several times per pushed quote. They
// are never destroyed, since the response thread may still copy while statics go.
const std::string& KeyText(std::size_t index) {
  static const std::vector<std::string>* const texts = [] {
    auto* all = new std::vector<std::string>();
    for (const EnvelopeKey& entry : kEnvelope) all->emplace_back(entry.name);
    return all;
  }();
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

bool IsScalar(EnvelopeKind kind) {
  return kind == EnvelopeKind::kInteger || kind == EnvelopeKind::kBool ||
         kind == EnvelopeKind::kText;
}

// Bit i of the result stands for kEnvelope[i].
using KeySet = std::uint32_t;

// True when `source` holds envelope keys alone, each of the kind its copy writes;
// `present` tells which. Such a source reads back through the copy as it stands.
bool HoldsEnvelopeOnly(const CUIData& source, KeySet* present) {
  *present = 0;
  std::size_t held = 0;
  for (std::size_t i = 0; i < std::size(kEnvelope); ++i) {
    const NorvaleKind kind = source.GetKind(KeyText(i));
    if (kind == NorvaleKind::kEmpty) continue;
    if (kind != StoredKind(kEnvelope[i].kind)) return false;
    *present |= KeySet{1} << i;
    ++held;
  }
  return held == source.GetCount();
}

// True when every key of `target` is one that the copy of a source holding
// `present` writes, so that nothing of the target outlives the copy.
bool OverwrittenByCopy(const CUIData& target, KeySet present) {
  const std::size_t count = target.GetCount();
  if (count == 0) return true;
  std::size_t written = 0;
  for (std::size_t i = 0; i < std::size(kEnvelope); ++i) {
    const bool writes = IsScalar(kEnvelope[i].kind) || (present & (KeySet{1} << i)) != 0;
    if (writes && target.HasKey(KeyText(i))) ++written;
  }
  return written == count;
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
  CopyEnvelopeFrom(other);
}

CQueueRespData& CQueueRespData::operator=(const CQueueRespData& other) {
  if (this != &other) CopyEnvelopeFrom(other);
  return *this;
}

CQueueRespData::~CQueueRespData() = default;

const char* CQueueRespData::GetTypeName() const { return "CQueueRespData"; }

// A source of envelope keys alone, of their kinds, over a target that keeps nothing of
// its own gives the source itself plus the defaults of the scalar keys it lacks: the
// target then shares the source's storage instead of reading and writing every key.
void CQueueRespData::CopyEnvelopeFrom(const CQueueRespData& other) {
  KeySet present = 0;
  if (HoldsEnvelopeOnly(other, &present) && OverwrittenByCopy(*this, present)) {
    CUIData::operator=(other);
    for (std::size_t i = 0; i < std::size(kEnvelope); ++i) {
      if (IsScalar(kEnvelope[i].kind) && (present & (KeySet{1} << i)) == 0) {
        WriteDefault(kEnvelope[i].kind, KeyText(i), *this);
      }
    }
    return;
  }
  for (std::size_t i = 0; i < std::size(kEnvelope); ++i) {
    CopyEnvelopeKey(other, kEnvelope[i], KeyText(i), *this);
  }
}
