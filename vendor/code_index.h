// CodeIndex: answers which market a bare instrument code belongs to without searching
// the code-list texts. The rule is the plain one: the last market, in ascending order
// of market code, whose text contains the code anywhere as a substring.
//
// A code without "," can only occur inside one comma-free piece of a text, so the
// index holds every substring of up to kMaxIndexedLength bytes of every such piece,
// each with the last market whose text holds it. Whatever the text's form, that is
// exactly the substring test. Codes it cannot answer (empty, longer, or holding a ",")
// are searched for in the texts themselves.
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
  // Beyond this many distinct substrings the index is not kept, and every code is
  // searched plainly.
  static constexpr std::size_t kMaxEntries = std::size_t{1} << 20;

  // Indexes `lists`, replacing what was indexed before. When memory runs out or the
  // texts are too large, the index is left empty and off.
  void Build(const CodeLists& lists);

  // The market of `code` in `lists`, which must be what the index was last built from.
  // An index never built, or left off, searches `lists` plainly.
  std::string MarketOf(const CodeLists& lists, const std::string& code) const;

 private:
  // One distinct substring: where it first occurs in m_pool, its length (0: free slot),
  // the last market holding it, and a few bits of its hash.
  struct Slot {
    uint32_t offset;
    uint16_t tag;
    uint8_t length;
    uint8_t market;
  };
  static constexpr uint8_t kNoMarket = 0xFF;

  static uint64_t Hash(const char* bytes, std::size_t length);
  // The market index of `code`, kNoMarket for none; false when the index cannot tell.
  bool Find(const std::string& code, uint8_t* market) const;
  bool Insert(uint32_t offset, std::size_t length, uint64_t hash, uint8_t market);
  void Grow();
  bool IndexPiece(uint32_t begin, uint32_t end, uint8_t market);
  void Clear();

  bool m_on = false;
  std::string m_pool;                  // the texts, one after another
  std::vector<std::string> m_markets;  // market codes by index
  std::vector<Slot> m_slots;           // open addressing; size a power of two
  std::size_t m_entries = 0;
};

}  // namespace vendor

#endif  // ZIDIDIRERA_VENDOR_CODE_INDEX_H_
