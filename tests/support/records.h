// Builders of vendor records for tests: snapshot (577 bytes) and push (277 bytes)
// records with every field the plug-in reads set to a value derived from a seed, so a
// test can tell which record a cell came from.
#ifndef ZIDIDIRERA_TESTS_SUPPORT_RECORDS_H_
#define ZIDIDIRERA_TESTS_SUPPORT_RECORDS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "vendor/tds_records.h"

namespace testsupport {

struct SnapshotValues {
  std::string market, code, text55;
  int32_t int1 = 0;
  double d6 = 0, d7 = 0, d8 = 0, d9 = 0, d10 = 0, d69 = 0, d70 = 0;
  double side1Prices[10] = {}, side2Prices[10] = {};
  int32_t side1Volumes[10] = {}, side2Volumes[10] = {};
};

struct PushValues {
  std::string market, code;
  int32_t int1 = 0;
  double d10 = 0;
  double side1Prices[10] = {}, side2Prices[10] = {};
  int32_t side1Volumes[10] = {}, side2Volumes[10] = {};
};

// Values that differ per field and per seed.
SnapshotValues MakeSnapshotValues(const std::string& market, const std::string& code, int seed);
PushValues MakePushValues(const std::string& market, const std::string& code, int seed);

// Appends one record to a buffer of consecutive records.
void AppendSnapshot(std::vector<unsigned char>& buffer, const SnapshotValues& values);
void AppendPush(std::vector<unsigned char>& buffer, const PushValues& values);

}  // namespace testsupport

#endif  // ZIDIDIRERA_TESTS_SUPPORT_RECORDS_H_
