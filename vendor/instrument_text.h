// The texts that name instruments, built and split in one place:
//   instrument key   "code.market"   (SubscriptionMap, the push index), split at its last
//                                    ".": a code may hold one, a market code never does;
//   topic            "code:number"   (pushed quotes), the form in which a request names
//                                    a code with its market number, split at its first ":";
//   bracketed list   "(a,b,c)"       (the vendor's code lists and arguments).
// Plain functions of their arguments; safe for concurrent use.
#ifndef ZIDIDIRERA_VENDOR_INSTRUMENT_TEXT_H_
#define ZIDIDIRERA_VENDOR_INSTRUMENT_TEXT_H_

#include <cstddef>
#include <set>
#include <string>
#include <string_view>

namespace instrument {

std::string Key(std::string_view code, std::string_view market);
// The key written into `buffer`, which holds `code.size() + 1 + market.size()` bytes;
// for a caller that looks a key up without making a string.
std::string_view KeyInto(char* buffer, std::string_view code, std::string_view market);
// Splits a key at its last "."; false, with nothing set, for a key without one.
bool SplitKey(std::string_view key, std::string_view* code, std::string_view* market);

std::string Topic(std::string_view code, std::string_view marketNumber);
// Splits a code token at its first ":" into the code and the market number; false, with
// nothing set, for a bare code.
bool SplitNumbered(std::string_view token, std::string_view* code, std::string_view* number);
// Whether a code token of a request names one instrument and nothing else: its code is
// not empty, and the token holds no separator of the texts ("(", ")", ",", a second ":")
// nor a NUL, which would end the vendor's C string. Any of them would reach the vendor
// as another list than the one asked for.
bool IsCodeToken(std::string_view token);

// "(" + codes joined by "," + ")", in the order given.
template <typename Codes>
std::string BracketedList(const Codes& codes) {
  std::string list = "(";
  bool first = true;
  for (const auto& code : codes) {
    if (!first) list += ',';
    list.append(code.data(), code.size());
    first = false;
  }
  return list + ")";
}
// Appends `code` to a list being built: "(" before the first, "," before the others; the
// list is closed with CloseList.
void AppendToList(std::string& list, std::string_view code);
void CloseList(std::string& list);

// The codes of a bracketed list, each once, in ascending order: "(" is skipped, "," and
// ")" end a code, ")" ends the reading, and a code still open at the end is dropped.
std::set<std::string> SplitList(std::string_view list);

}  // namespace instrument

#endif  // ZIDIDIRERA_VENDOR_INSTRUMENT_TEXT_H_
