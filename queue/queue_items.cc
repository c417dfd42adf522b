#include "queue/queue_items.h"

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

// The sixteen keys in the order the copy processes them: eleven always carried, then
// five containers carried only when the source has them.
constexpr EnvelopeKey
    kEnvelope[CQueueRespData::kScalarKeyCount + CQueueRespData::kContainerKeyCount] = {
        {"DATATYPE", EnvelopeKind::kInteger}, {"REQTYPE", EnvelopeKind::kInteger},
        {"IsLast", EnvelopeKind::kBool},      {"UUID", EnvelopeKind::kText},
        {"RawData", EnvelopeKind::kText},     {"FundToken", EnvelopeKind::kText},
        {"To", EnvelopeKind::kText},          {"Topic", EnvelopeKind::kText},
        {"SrcServer", EnvelopeKind::kText},   {"TraceID", EnvelopeKind::kText},
        {"thread_name", EnvelopeKind::kText}, {"JsonData", EnvelopeKind::kJson},
        {"Table", EnvelopeKind::kTable},      {"Request", EnvelopeKind::kData},
        {"MapData", EnvelopeKind::kData},     {"TableIndex", EnvelopeKind::kData},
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

void CQueueRespData::CopyEnvelopeFrom(const CQueueRespData& other) {
  for (std::size_t i = 0; i < std::size(kEnvelope); ++i) {
    CopyEnvelopeKey(other, kEnvelope[i], KeyText(i), *this);
  }
}
