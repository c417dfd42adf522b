#include "vendor/code_index.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace vendor {

namespace {

constexpr uint64_t kFnvBasis = 14695981039346656037ull;
constexpr uint64_t kFnvPrime = 1099511628211ull;

// One FNV-1a step. The cast keeps bytes above 0x7F from being sign-extended where char is signed,
// which would change the upper bits of the hash.
uint64_t HashStep(uint64_t hash, char byte) {
  return (hash ^ static_cast<unsigned char>(byte)) * kFnvPrime;
}

// The slot an entry of `hash` starts probing from, and the bits kept to tell entries
// apart before their bytes are compared.
std::size_t Home(uint64_t hash, std::size_t mask) { return static_cast<std::size_t>(hash) & mask; }
// Taken from the top bits, while Home uses the low ones, so entries that crowd into the same slots
// can still differ in their tags.
uint16_t Tag(uint64_t hash) { return static_cast<uint16_t>(hash >> 48); }

// Lexicographic order of what follows a position, as far as it is sorted.
int CompareSorted(std::string_view a, std::string_view b) {
  const int order = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
  if (order != 0) return order;
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

}  // namespace

std::string PlainMarketOf(const CodeLists& lists, const std::string& code) {
  const std::string* market = nullptr;
  // There is no early exit, as a later market must replace an earlier match. An empty code is
  // found in every text and so yields the last market.
  for (const auto& [candidate, list] : lists) {
    if (list.find(code) != std::string::npos) market = &candidate;
  }
  return market != nullptr ? *market : std::string();
}

uint64_t CodeIndex::Hash(std::string_view bytes) {
  uint64_t hash = kFnvBasis;
  for (char c : bytes) hash = HashStep(hash, c);
  return hash;
}

void CodeIndex::ClearEntries() {
  m_slots.assign(std::size_t{1} << 12, Slot{0, 0, 0, kNoMarket});
  m_entries = 0;
}

void CodeIndex::Clear() {
  m_form = Form::kOff;
  m_pool.clear();
  m_markets.clear();
  m_textBegin.clear();
  m_slots.clear();
  m_entries = 0;
  m_positions.clear();
  m_sortedBegin.clear();
}

void CodeIndex::Build(const CodeLists& lists) {
  Clear();
  try {
    std::size_t total = 0;
    for (const auto& entry : lists) total += entry.second.size();
    if (lists.size() >= kNoMarket || total >= std::numeric_limits<uint32_t>::max()) return;
    m_pool.reserve(total);
    for (const auto& [code, text] : lists) {
      m_markets.push_back(code);
      m_textBegin.push_back(static_cast<uint32_t>(m_pool.size()));
      m_pool += text;
    }
    m_textBegin.push_back(static_cast<uint32_t>(m_pool.size()));
    if (BuildSubstrings()) {
      m_form = Form::kSubstrings;
      return;
    }
    BuildSorted();
    m_form = Form::kSorted;
  } catch (const std::bad_alloc&) {
    Clear();  // off: every code is searched plainly
  }
}

// Calls piece(begin, end, market) for every comma-free piece of every text, in order.
template <typename Piece>
void CodeIndex::ForEachPiece(Piece piece) {
  for (std::size_t market = 0; market < m_markets.size(); ++market) {
    const uint32_t end = m_textBegin[market + 1];
    for (uint32_t begin = m_textBegin[market]; begin <= end;) {
      const char* comma =
          begin < end ? static_cast<const char*>(std::memchr(&m_pool[begin], ',', end - begin))
                      : nullptr;
      const uint32_t pieceEnd =
          comma != nullptr ? static_cast<uint32_t>(comma - m_pool.data()) : end;
      if (!piece(begin, pieceEnd, static_cast<uint8_t>(market))) return;
      begin = pieceEnd + 1;
    }
  }
}

// False once there are too many distinct substrings for this form.
bool CodeIndex::BuildSubstrings() {
  ClearEntries();
  bool fits = true;
  ForEachPiece([&](uint32_t begin, uint32_t end, uint8_t market) {
    fits = IndexPiece(begin, end, market);
    return fits;
  });
  return fits;
}

// Every substring of the piece up to the indexed length, hashed as it grows; false once
// there are too many.
bool CodeIndex::IndexPiece(uint32_t begin, uint32_t end, uint8_t market) {
  for (uint32_t start = begin; start < end; ++start) {
    uint64_t hash = kFnvBasis;
    const std::size_t longest = std::min<std::size_t>(kMaxIndexedLength, end - start);
    for (std::size_t length = 1; length <= longest; ++length) {
      hash = HashStep(hash, m_pool[start + length - 1]);
      if (Insert(start, length, hash, market) && m_entries > m_maxEntries) return false;
    }
  }
  return true;
}

bool CodeIndex::Insert(uint32_t offset, std::size_t length, uint64_t hash, uint8_t market) {
  if (2 * (m_entries + 1) > m_slots.size()) Grow();
  const std::size_t mask = m_slots.size() - 1;
  const uint16_t tag = Tag(hash);
  for (std::size_t i = Home(hash, mask);; i = (i + 1) & mask) {
    Slot& slot = m_slots[i];
    if (slot.length == 0) {
      slot = Slot{offset, tag, static_cast<uint8_t>(length), market};
      ++m_entries;
      return true;
    }
    if (slot.length == length && slot.tag == tag &&
        std::memcmp(&m_pool[slot.offset], &m_pool[offset], length) == 0) {
      slot.market = market;
      return false;
    }
  }
}

void CodeIndex::Grow() {
  std::vector<Slot> old(m_slots.size() * 2, Slot{0, 0, 0, kNoMarket});
  old.swap(m_slots);
  const std::size_t mask = m_slots.size() - 1;
  for (const Slot& slot : old) {
    if (slot.length == 0) continue;
    std::size_t i = Home(Hash(Text(slot.offset, slot.length)), mask);
    while (m_slots[i].length != 0) i = (i + 1) & mask;
    m_slots[i] = slot;
  }
}

// The listed codes with the last market listing them, then every position sorted; the
// listed codes' markets are settled once every text is sorted.
void CodeIndex::BuildSorted() {
  std::vector<Slot>().swap(m_slots);  // the substrings' table, given back first
  ClearEntries();
  ForEachPiece([&](uint32_t begin, uint32_t end, uint8_t market) {
    AddListed(begin, end, market);
    return true;
  });
  m_positions.reserve(m_pool.size());
  for (std::size_t market = 0; market < m_markets.size(); ++market) {
    m_sortedBegin.push_back(m_positions.size());
    for (uint32_t at = m_textBegin[market]; at < m_textBegin[market + 1]; ++at) {
      if (m_pool[at] != ',') m_positions.push_back(at);
    }
  }
  m_sortedBegin.push_back(m_positions.size());
  for (std::size_t market = 0; market < m_markets.size(); ++market) SortPositions(market);
  for (Slot& slot : m_slots) {
    if (slot.length != 0) slot.market = LastHolding(Text(slot.offset, slot.length), slot.market);
  }
}

// The code a piece lists, its brackets taken off.
void CodeIndex::AddListed(uint32_t begin, uint32_t end, uint8_t market) {
  if (begin < end && m_pool[begin] == '(') ++begin;
  if (begin < end && m_pool[end - 1] == ')') --end;
  const std::size_t length = end - begin;
  if (length == 0 || length > kMaxListedLength) return;
  Insert(begin, length, Hash(Text(begin, length)), market);
}

// What follows each position within its market's text, compared up to kSortedLength
// bytes: a text of any form sorts in n log n short comparisons.
void CodeIndex::SortPositions(std::size_t market) {
  const uint32_t end = m_textBegin[market + 1];
  const auto sorted = [&](uint32_t at) {
    return Text(at, std::min<std::size_t>(kSortedLength, end - at));
  };
  std::sort(m_positions.begin() + static_cast<std::ptrdiff_t>(m_sortedBegin[market]),
            m_positions.begin() + static_cast<std::ptrdiff_t>(m_sortedBegin[market + 1]),
            [&](uint32_t a, uint32_t b) { return CompareSorted(sorted(a), sorted(b)) < 0; });
}

// Whether the market's text holds `code` (not empty, no ","): the positions whose sorted
// bytes start with the code's first kSortedLength bytes are one run, found by a binary
// search; a longer code compares the rest at each of them.
bool CodeIndex::MarketHolds(std::size_t market, std::string_view code) const {
  const uint32_t end = m_textBegin[market + 1];
  const std::string_view key = code.substr(0, kSortedLength);
  const auto first = m_positions.begin() + static_cast<std::ptrdiff_t>(m_sortedBegin[market]);
  const auto last = m_positions.begin() + static_cast<std::ptrdiff_t>(m_sortedBegin[market + 1]);
  auto at = std::lower_bound(first, last, key, [&](uint32_t position, std::string_view k) {
    return CompareSorted(Text(position, std::min<std::size_t>(kSortedLength, end - position)), k) <
           0;
  });
  for (; at != last; ++at) {
    const std::string_view follows = Text(*at, end - *at);
    if (follows.substr(0, key.size()) != key) return false;
    if (follows.substr(0, code.size()) == code) return true;
  }
  return false;
}

uint8_t CodeIndex::LastHolding(std::string_view code, uint8_t known) const {
  const std::size_t after = known == kNoMarket ? 0 : std::size_t{known} + 1;
  for (std::size_t market = m_markets.size(); market-- > after;) {
    if (MarketHolds(market, code)) return static_cast<uint8_t>(market);
  }
  return known;
}

const CodeIndex::Slot* CodeIndex::FindEntry(std::string_view code) const {
  const uint64_t hash = Hash(code);
  const std::size_t mask = m_slots.size() - 1;
  for (std::size_t i = Home(hash, mask);; i = (i + 1) & mask) {
    const Slot& slot = m_slots[i];
    if (slot.length == 0) return nullptr;
    if (slot.length == code.size() && slot.tag == Tag(hash) &&
        Text(slot.offset, slot.length) == code) {
      return &slot;
    }
  }
}

bool CodeIndex::Find(const std::string& code, uint8_t* market) const {
  if (m_form == Form::kOff || code.empty() || code.find(',') != std::string::npos) return false;
  if (m_form == Form::kSubstrings) {
    if (code.size() > kMaxIndexedLength) return false;
    const Slot* entry = FindEntry(code);
    *market = entry != nullptr ? entry->market : kNoMarket;
    return true;
  }
  const Slot* listed = code.size() <= kMaxListedLength ? FindEntry(code) : nullptr;
  *market = listed != nullptr ? listed->market : LastHolding(code);
  return true;
}

std::string CodeIndex::MarketOf(const CodeLists& lists, const std::string& code) const {
  uint8_t market = kNoMarket;
  if (!Find(code, &market)) return PlainMarketOf(lists, code);
  return market == kNoMarket ? std::string() : m_markets[market];
}

}  // namespace vendor
