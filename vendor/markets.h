// The fixed tables between the vendor's market codes and the host's market numbers.
#ifndef ZIDIDIRERA_VENDOR_MARKETS_H_
#define ZIDIDIRERA_VENDOR_MARKETS_H_

namespace markets {

struct Market {
  const char* number;  // the host's two-digit name
  const char* code;    // the vendor's four-letter name
  bool hasCodeList;    // index markets have none
};

inline constexpr Market kMarkets[] = {
    {"16", "USHI", false}, {"17", "USHA", true}, {"18", "USHB", true}, {"19", "USHD", true},
    {"20", "USHJ", true},  {"21", "USHP", true}, {"22", "USHT", true}, {"32", "USZI", false},
    {"33", "USZA", true},  {"34", "USZB", true}, {"35", "USZD", true}, {"36", "USZJ", true},
    {"37", "USZP", true},
};

// The two market groups; every market code begins with one of them.
inline constexpr const char* kGroups[] = {"USH", "USZ"};

}  // namespace markets

#endif  // ZIDIDIRERA_VENDOR_MARKETS_H_
