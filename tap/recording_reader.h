// Reading a recording of the tap (recording_format.h): its frames in order, each
// checked against its CRC, and each payload taken apart into a CEvent. A reader stops at
// the first frame that is not whole (a recording cut short by a killed process) and says
// where and why; everything before it is read as it was written.
//
// Not safe for concurrent use; one reader per thread.
#ifndef ZIDIDIRERA_TAP_RECORDING_READER_H_
#define ZIDIDIRERA_TAP_RECORDING_READER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "tap/recording_format.h"

namespace tap {

struct Frame {
  uint16_t type = 0;
  uint32_t thread = 0;
  int64_t monoNs = 0;
  int64_t wallNs = 0;
  std::vector<unsigned char> payload;
};

// A frame's payload taken apart; which fields are set depends on the type.
struct Event {
  uint16_t type = 0;
  int32_t instance = 0;  // the first argument of a push
  int32_t result = 0;    // a call's result; a login's status; a create's handle
  bool resultNull = false;
  int32_t mode1 = 0, mode2 = 0, port = 0;
  int32_t count = 0;
  bool countNull = false;
  int64_t last = 0;          // the last argument of a push
  std::string text1, text2;  // group/host, account, market and codes, a code list's text
  bool text2Null = false;    // a code list's result text
  uint32_t passwordLength = 0;
  uint64_t address = 0;
  std::vector<unsigned char> bytes;  // records, the init record
  // kHeader
  uint16_t formatVersion = 0;
  uint8_t pointerSize = 0;
  int64_t startWallNs = 0;
  std::string target, tapVersion;
  // kDrop, kEnd
  uint64_t frames = 0, droppedFrames = 0, droppedRecords = 0;
  uint8_t endReason = 0;
};

// Takes a payload apart; false when it does not hold the fields of its type.
bool DecodeEvent(const Frame& frame, Event& out);

class CRecordingReader {
 public:
  enum class Stop {
    kNone,       // not yet at the end
    kEnd,        // after the closing frame: the recording ended cleanly
    kCut,        // the file ends inside a frame, or after a whole frame with no closing one
    kCorrupt,    // a frame's CRC or length does not hold
    kBadHeader,  // not a recording, or a format this reader does not know
  };

  // The whole file is read at once; a file that cannot be read is kBadHeader.
  bool Open(const std::string& path);
  void OpenBytes(std::vector<unsigned char> bytes);

  // The next whole frame; false at the end, with Stopped() saying why.
  bool Next(Frame& out);

  Stop Stopped() const { return m_stop; }
  // Where reading stopped: the offset of the first byte not read as part of a frame.
  uint64_t StopOffset() const { return m_at; }
  // For people: "ends cleanly", "cut at byte N: ...".
  std::string StopText() const;

 private:
  std::vector<unsigned char> m_bytes;
  std::size_t m_at = 0;
  bool m_sawEnd = false;
  Stop m_stop = Stop::kNone;
  std::string m_why;
};

}  // namespace tap

#endif  // ZIDIDIRERA_TAP_RECORDING_READER_H_
