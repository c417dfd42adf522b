/*
 * Builds a hash table from every short substring of the code lists to the last market containing
 * it, and answers lookups from that table. Build joins the texts into one pool and cuts them at
 * commas; IndexPiece hashes the substrings of each piece and Insert enters them, growing the table
 * as needed. MarketOf asks Find first and falls back to the plain search when the table cannot
 * answer. Slots hold offsets into the pool instead of text, so pool, slots and market numbers are
 * only valid together and are cleared together.
 */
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

uint64_t CodeIndex::Hash(const char* bytes, std::size_t length) {
  uint64_t hash = kFnvBasis;
  for (std::size_t i = 0; i < length; ++i) hash = HashStep(hash, bytes[i]);
  return hash;
}

void CodeIndex::Clear() {
  m_on = false;
  m_pool.clear();
  m_markets.clear();
  m_slots.clear();
  m_entries = 0;
}

void CodeIndex::Build(const CodeLists& lists) {
  Clear();
  try {
    std::size_t total = 0;
    for (const auto& entry : lists) total += entry.second.size();
    // Market numbers must fit in a byte with 0xFF left over for "none", and pool offsets in 32
    // bits. Returning here leaves the index off.
    if (lists.size() >= kNoMarket || total > std::numeric_limits<uint32_t>::max()) return;
    m_pool.reserve(total);
    // 4096 slots to begin with; the size must stay a power of two because probing wraps with a
    // mask.
    m_slots.assign(std::size_t{1} << 12, Slot{0, 0, 0, kNoMarket});
    uint8_t market = 0;
    for (const auto& [code, text] : lists) {
      m_markets.push_back(code);
      const auto start = static_cast<uint32_t>(m_pool.size());
      m_pool += text;
      const auto end = static_cast<uint32_t>(m_pool.size());
      // For "600000,,000001" at the start of the pool the pieces are [0,6), [7,7) and [8,14); the
      // empty one enters nothing.
      for (uint32_t begin = start; begin < end;) {
        const char* comma = static_cast<const char*>(std::memchr(&m_pool[begin], ',', end - begin));
        const uint32_t pieceEnd =
            comma != nullptr ? static_cast<uint32_t>(comma - m_pool.data()) : end;
        if (!IndexPiece(begin, pieceEnd, market)) return Clear();
        begin = pieceEnd + 1;
      }
      ++market;
    }
    m_on = true;
  } catch (const std::bad_alloc&) {
    Clear();  // off: every code is searched plainly
  }
}

// Every substring of the piece up to the indexed length, hashed as it grows; false once
// there are too many.
bool CodeIndex::IndexPiece(uint32_t begin, uint32_t end, uint8_t market) {
  // A piece of 6 bytes gives 6+5+4+3+2+1 = 21 substrings. Extending the hash byte by byte gives
  // the same value as Hash over the whole substring, which Grow relies on.
  for (uint32_t start = begin; start < end; ++start) {
    uint64_t hash = kFnvBasis;
    const std::size_t longest = std::min<std::size_t>(kMaxIndexedLength, end - start);
    for (std::size_t length = 1; length <= longest; ++length) {
      hash = HashStep(hash, m_pool[start + length - 1]);
      if (Insert(start, length, hash, market) && ++m_entries > kMaxEntries) return false;
    }
  }
  return true;
}

// Enters one occurrence; true when its substring is new. Markets come in ascending
// order, so a later one always takes over.
bool CodeIndex::Insert(uint32_t offset, std::size_t length, uint64_t hash, uint8_t market) {
  // At most half the slots are ever filled, so the endless-looking probe loops here and in Find
  // are sure to meet a free one. From 4096 slots, the 2049th entry triggers growth.
  if (2 * (m_entries + 1) > m_slots.size()) Grow();
  const std::size_t mask = m_slots.size() - 1;
  const uint16_t tag = Tag(hash);
  for (std::size_t i = Home(hash, mask);; i = (i + 1) & mask) {
    Slot& slot = m_slots[i];
    if (slot.length == 0) {
      slot = Slot{offset, tag, static_cast<uint8_t>(length), market};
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
    // A slot keeps only 16 bits of its hash, so the full value is computed again from the pool.
    // Entries are already distinct, and the first free slot will do.
    std::size_t i = Home(Hash(&m_pool[slot.offset], slot.length), mask);
    while (m_slots[i].length != 0) i = (i + 1) & mask;
    m_slots[i] = slot;
  }
}

// False means the index cannot tell; true with kNoMarket means that no text holds the code.
bool CodeIndex::Find(const std::string& code, uint8_t* market) const {
  const std::size_t length = code.size();
  if (!m_on || length == 0 || length > kMaxIndexedLength) return false;
  uint64_t hash = kFnvBasis;
  for (char c : code) {
    if (c == ',') return false;
    hash = HashStep(hash, c);
  }
  const std::size_t mask = m_slots.size() - 1;
  const uint16_t tag = Tag(hash);
  for (std::size_t i = Home(hash, mask);; i = (i + 1) & mask) {
    const Slot& slot = m_slots[i];
    // Entries are never removed singly, so a free slot proves that the code was not entered.
    if (slot.length == 0) {
      *market = kNoMarket;
      return true;
    }
    if (slot.length == length && slot.tag == tag &&
        std::memcmp(&m_pool[slot.offset], code.data(), length) == 0) {
      *market = slot.market;
      return true;
    }
  }
}

std::string CodeIndex::MarketOf(const CodeLists& lists, const std::string& code) const {
  uint8_t market = kNoMarket;
  if (!Find(code, &market)) return PlainMarketOf(lists, code);
  return market == kNoMarket ? std::string() : m_markets[market];
}

}  // namespace vendor
