// CodeIndex: answers which market a bare instrument code belongs to without searching
// the code-list texts. The rule is the plain one: the last market, in ascending order
// of market code, whose text contains the code anywhere as a substring.
//
// A code without "," can only occur inside one comma-free piece of a text. The index
// takes one of two forms, whichever fits, so that lists of any size are indexed:
//  - substrings: every substring of up to kMaxIndexedLength bytes of every piece, each
//    with the last market whose text holds it, in a hash table: one probe answers any
//    code up to that length. Its size grows with the distinct substrings, so it is kept
//    only up to `maxEntries` of them (16 MB of table at most);
//  - sorted: beyond that, the codes as listed (each piece without its brackets) in the
//    hash table, with the rule's market worked out as the index is built, and per
//    market the positions of its text sorted by the bytes that follow them (up to
//    kSortedLength of them, so that a text of one repeated byte sorts as fast as any):
//    a listed code is one probe, any other code one binary search per market, the last
//    market first. Its size is linear in the texts' (about six bytes per byte of text).
// Codes the index cannot answer (empty, holding a ",", or in the substring form longer
// than it reaches) are searched for in the texts themselves, as every code is when
// memory ran out while building.
//
// Build is not safe for concurrent use; MarketOf only reads, so once built, an index may
// be read by any number of threads at once. The plug-in builds each index aside in
// FetchCodeLists and publishes it whole; the request intake reads it on the host's
// threads.
#ifndef ZIDIDIRERA_VENDOR_CODE_INDEX_H_
#define ZIDIDIRERA_VENDOR_CODE_INDEX_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vendor {

// Market code to code-list text, in ascending order of market code.
using CodeLists = std::map<std::string, std::string>;

// The plain search: every text tried in ascending order, the last holding `code` wins;
// empty when none does.
std::string PlainMarketOf(const CodeLists& lists, const std::string& code);

class CodeIndex {
 public:
  static constexpr std::size_t kMaxIndexedLength = 16;
  // Beyond this many distinct substrings the index takes the sorted form.
  static constexpr std::size_t kMaxEntries = std::size_t{1} << 20;
  // How far the sorted form sorts the positions; a longer code is told apart from the
  // positions that share its first kSortedLength bytes by comparing the rest.
  static constexpr std::size_t kSortedLength = 32;

  enum class Form { kOff, kSubstrings, kSorted };

  explicit CodeIndex(std::size_t maxEntries = kMaxEntries) : m_maxEntries(maxEntries) {}

  // Indexes `lists`, replacing what was indexed before. When memory runs out, or there
  // are 255 markets or more, or the texts pass 4 GB, the index is left empty and off.
  void Build(const CodeLists& lists);

  // The market of `code` in `lists`, which must be what the index was last built from.
  // An index never built, or left off, searches `lists` plainly.
  std::string MarketOf(const CodeLists& lists, const std::string& code) const;

  Form GetForm() const { return m_form; }

 private:
  // One distinct substring (or listed code): where it first occurs in m_pool, its
  // length (0: free slot), the last market holding it, and a few bits of its hash.
  struct Slot {
    uint32_t offset;
    uint16_t tag;
    uint8_t length;
    uint8_t market;
  };
  static constexpr uint8_t kNoMarket = 0xFF;
  static constexpr std::size_t kMaxListedLength = 0xFF;  // longer ones are searched

  static uint64_t Hash(std::string_view bytes);
  // The market index of `code`, kNoMarket for none; false when the index cannot tell.
  bool Find(const std::string& code, uint8_t* market) const;
  const Slot* FindEntry(std::string_view code) const;
  // Enters one occurrence; true when its bytes are new. Markets come in ascending
  // order, so a later one always takes over.
  bool Insert(uint32_t offset, std::size_t length, uint64_t hash, uint8_t market);
  void Grow();
  template <typename Piece>
  void ForEachPiece(Piece piece);
  bool BuildSubstrings();
  bool IndexPiece(uint32_t begin, uint32_t end, uint8_t market);
  void BuildSorted();
  void AddListed(uint32_t begin, uint32_t end, uint8_t market);
  void SortPositions(std::size_t market);
  bool MarketHolds(std::size_t market, std::string_view code) const;
  // The last market holding `code`, of those after `known`, which holds it (kNoMarket:
  // none known); `known` when none after it does.
  uint8_t LastHolding(std::string_view code, uint8_t known = kNoMarket) const;
  std::string_view Text(uint32_t offset, std::size_t length) const {
    return std::string_view(m_pool).substr(offset, length);
  }
  void ClearEntries();
  void Clear();

  const std::size_t m_maxEntries;
  Form m_form = Form::kOff;
  std::string m_pool;                  // the texts, one after another
  std::vector<std::string> m_markets;  // market codes by index
  std::vector<uint32_t> m_textBegin;   // market i's text: [m_textBegin[i], [i + 1])
  std::vector<Slot> m_slots;           // open addressing; size a power of two
  std::size_t m_entries = 0;
  // The sorted form's.
  std::vector<uint32_t> m_positions;       // every position but a ",", sorted per market
  std::vector<std::size_t> m_sortedBegin;  // market i's in m_positions: [[i], [i + 1])
};

}  // namespace vendor

#endif  // ZIDIDIRERA_VENDOR_CODE_INDEX_H_
