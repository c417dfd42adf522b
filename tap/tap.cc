// The tap: a vendor library that stands in for the real one beside the plug-in (under
// its file name, libtds), loads the real one under the name `[tap] real` gives, forwards
// each of the seven functions and both callbacks unchanged and records every call and
// callback into `[tap] record` (recording_format.h). The password is never written:
// only its length is.
//
// A process has one plug-in instance, so the tap keeps one pair of callbacks: those of
// the last TdsCreateInstance. Every export catches everything: nothing thrown may leave
// the library. Safe for concurrent use from any thread.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tap/recorder.h"
#include "tap/tap_exports.h"
#include "vendor/settings.h"
#include "vendor/tds_records.h"
#include "vendor/vendor_exports.h"
#include "zididirera/version.h"

namespace {

using tap::CPayloadWriter;
using tap::FrameType;

// No answer of a real vendor comes near this; a count past it is not read.
constexpr int32_t kMaxSnapshotRecords = 1000000;
constexpr const char* kErrorFile = "tap-error.txt";

#if defined(_WIN32)
constexpr const char* kTarget = sizeof(void*) == 4 ? "windows-i686" : "windows-x86_64";
#else
constexpr const char* kTarget = sizeof(void*) == 4 ? "linux-i686" : "linux-x86_64";
#endif

struct RealVendor {
  TdsCreateInstanceFn create = nullptr;
  TdsRegisterAddrFn registerAddr = nullptr;
  TdsLoginFn login = nullptr;
  TdsGetCodelistFn codelist = nullptr;
  TdsSubScribeFn subscribe = nullptr;
  TdsGetTickStockFn tickStock = nullptr;
  TdsFreeMemFn freeMem = nullptr;
};

template <typename Fn>
bool Find(platform::ModuleHandle module, const char* name, Fn& out) {
  out = reinterpret_cast<Fn>(platform::FindSymbol(module, name));
  return out != nullptr;
}

// The whole tap: set up at the first TdsCreateInstance that finds its settings and the
// real library, and never torn down but for the recording's end at exit.
class CTap {
 public:
  static CTap& Get() {
    static CTap* const instance = new CTap();
    return *instance;
  }

  // Constant once m_ready is set (under m_setupMutex, read after an acquire).
  RealVendor m_real;
  tap::CRecorder m_recorder;
  std::atomic<bool> m_ready{false};

  std::atomic<TdsCallback> m_connection{nullptr};
  std::atomic<TdsPushCallback> m_push{nullptr};

  bool EnsureReady() {
    if (m_ready.load(std::memory_order_acquire)) return true;
    std::lock_guard<std::mutex> lock(m_setupMutex);
    if (m_ready.load(std::memory_order_relaxed)) return true;
    std::string why;
    if (!SetUp(&why)) {
      WriteError(why);
      return false;
    }
    m_ready.store(true, std::memory_order_release);
    const std::string folder = Folder();
    if (!folder.empty()) std::remove((folder + kErrorFile).c_str());  // an earlier start's
    return true;
  }

 private:
  CTap() = default;

  static std::string Folder() {
    static const char anchor = 0;
    return platform::ModuleFolderOf(&anchor);
  }

  bool SetUp(std::string* why) {
    const std::string folder = Folder();
    if (folder.empty()) {
      *why = "the tap's own folder is unknown";
      return false;
    }
    vendor::TapSettings settings;
    // As the plug-in finds it: the file ZIDIDIRERA_SETTINGS names, else the one in this
    // library's folder, which is the plug-in's.
    const std::string file = vendor::SettingsPath();
    if (!vendor::LoadTapSettings(file, settings, why)) return false;
    if (settings.real.empty() || settings.record.empty()) {
      *why = "settings: " + file + " names no [tap] real = FILE and record = FILE";
      for (const std::string& note : settings.notes) *why += "\n  " + note;
      return false;
    }
    platform::ModuleHandle module = platform::OpenModule(settings.real.c_str());
    if (module == nullptr) {
      *why = "the real vendor library " + settings.real + " does not load";
      return false;
    }
    RealVendor real;
    if (!Find(module, tds::kCreateInstance, real.create) ||
        !Find(module, tds::kRegisterAddr, real.registerAddr) ||
        !Find(module, tds::kLogin, real.login) || !Find(module, tds::kGetCodelist, real.codelist) ||
        !Find(module, tds::kSubScribe, real.subscribe) ||
        !Find(module, tds::kGetTickStock, real.tickStock) ||
        !Find(module, tds::kFreeMem, real.freeMem)) {
      *why = settings.real + " lacks one of the vendor's seven functions";
      platform::CloseModule(module);
      return false;
    }
    tap::CRecorder::Options options;
    options.path = settings.record;
    options.maxBytes = uint64_t{settings.maxMb} * 1024 * 1024;
    options.target = kTarget;
    options.tapVersion = ZIDIDIRERA_VERSION_STRING;
    ArrangeEnd();
    if (!m_recorder.Start(options, why)) {
      platform::CloseModule(module);
      return false;
    }
    m_real = real;
    return true;
  }

  // At exit the recording gets its closing frame: after the writer is joined where
  // threads may be joined at unload; on Windows, where they may not, the library is
  // pinned, so that its destructors run only at the process's exit, once the system has
  // ended the writer, and the rest is written from there.
  static void ArrangeEnd() {
    struct CEndAtExit {
      explicit CEndAtExit(bool join) : m_join(join) {}
      CEndAtExit(const CEndAtExit&) = delete;
      CEndAtExit& operator=(const CEndAtExit&) = delete;
      ~CEndAtExit() {
        if (m_join) {
          CTap::Get().m_recorder.Stop();
        } else {
          CTap::Get().m_recorder.FinishAfterWriter();
        }
      }
      bool m_join;
    };
    const bool join = platform::CanJoinThreadsDuringUnload();
    if (!join) {
      static const char anchor = 0;
      platform::PinModuleOf(&anchor);
    }
    static CEndAtExit end(join);
  }

  // Beside the tap, where an operator looks: why this session is not recorded.
  static void WriteError(const std::string& why) {
    const std::string folder = Folder();
    if (folder.empty()) return;
    std::FILE* file = std::fopen((folder + kErrorFile).c_str(), "wb");
    if (file == nullptr) return;
    std::fprintf(file, "tap: TdsCreateInstance fails: %s\n", why.c_str());
    std::fclose(file);
  }

  std::mutex m_setupMutex;
};

// Records a call; a recording that cannot take it loses the frame, never the call.
void Record(FrameType type, CPayloadWriter& payload) {
  try {
    CTap::Get().m_recorder.Call(type, std::move(payload.Data()));
  } catch (...) {
  }
}

int TDS_CALL TapConnection() {
  CTap& tap = CTap::Get();
  tap.m_recorder.Connection();
  const TdsCallback connection = tap.m_connection.load(std::memory_order_acquire);
  return connection != nullptr ? connection() : 0;
}

int TDS_CALL TapPush(int32_t first, const void* records, int32_t count, intptr_t last) {
  CTap& tap = CTap::Get();
  try {
    tap.m_recorder.Push(first, records, count, last);
  } catch (...) {
  }
  const TdsPushCallback push = tap.m_push.load(std::memory_order_acquire);
  return push != nullptr ? push(first, records, count, last) : 0;
}

uint32_t TextLength(const char* text) {
  return text == nullptr ? tap::kNullLength : static_cast<uint32_t>(std::strlen(text));
}

using tds::Guarded;

}  // namespace

extern "C" {

TdsHandle TDS_CALL TdsCreateInstance(const VendorInitRecord* init) {
  return Guarded<TdsHandle>(0, [&] {
    CTap& tap = CTap::Get();
    if (!tap.EnsureReady()) return TdsHandle{0};
    TdsHandle handle = 0;
    CPayloadWriter payload;
    if (init == nullptr) {
      handle = tap.m_real.create(nullptr);
    } else {
      VendorInitRecord forwarded = *init;
      const TdsCallbackSlot connection = init->slots[kTdsConnectionSlot];
      const TdsCallbackSlot push = init->slots[kTdsPushSlot];
      tap.m_connection.store(reinterpret_cast<TdsCallback>(connection), std::memory_order_release);
      tap.m_push.store(reinterpret_cast<TdsPushCallback>(push), std::memory_order_release);
      if (connection != nullptr) {
        forwarded.slots[kTdsConnectionSlot] = reinterpret_cast<TdsCallbackSlot>(&TapConnection);
      }
      if (push != nullptr) {
        forwarded.slots[kTdsPushSlot] = reinterpret_cast<TdsCallbackSlot>(&TapPush);
      }
      handle = tap.m_real.create(&forwarded);
    }
    payload.I32(handle);
    payload.Bytes(init, init != nullptr ? sizeof *init : 0);
    Record(FrameType::kCreate, payload);
    return handle;
  });
}

int TDS_CALL TdsRegisterAddr(TdsHandle instance, const char* group, const char* host,
                             int32_t port) {
  return Guarded(-1, [&] {
    CTap& tap = CTap::Get();
    if (!tap.m_ready.load(std::memory_order_acquire)) return -1;
    const int result = tap.m_real.registerAddr(instance, group, host, port);
    CPayloadWriter payload;
    payload.I32(instance);
    payload.Text(group);
    payload.Text(host);
    payload.I32(port);
    payload.I32(result);
    Record(FrameType::kRegister, payload);
    return result;
  });
}

void* TDS_CALL TdsLogin(TdsHandle instance, const char* account, const char* password) {
  return Guarded<void*>(nullptr, [&]() -> void* {
    CTap& tap = CTap::Get();
    if (!tap.m_ready.load(std::memory_order_acquire)) return nullptr;
    void* result = tap.m_real.login(instance, account, password);
    CPayloadWriter payload;
    payload.I32(instance);
    payload.Text(account);
    payload.U32(TextLength(password));
    payload.U8(result == nullptr ? 1 : 0);
    payload.I32(result != nullptr ? static_cast<const TdsLoginResult*>(result)->status : 0);
    Record(FrameType::kLogin, payload);
    return result;
  });
}

const char* TDS_CALL TdsGetCodelist(TdsHandle instance, const char* market, int32_t* count) {
  return Guarded<const char*>(nullptr, [&]() -> const char* {
    CTap& tap = CTap::Get();
    if (!tap.m_ready.load(std::memory_order_acquire)) return nullptr;
    const char* result = tap.m_real.codelist(instance, market, count);
    CPayloadWriter payload;
    payload.I32(instance);
    payload.Text(market);
    payload.U8(count == nullptr ? 1 : 0);
    payload.I32(count != nullptr ? *count : 0);
    payload.Text(result);
    Record(FrameType::kCodelist, payload);
    return result;
  });
}

int TDS_CALL TdsSubScribe(TdsHandle instance, int32_t mode1, int32_t mode2, const char* market,
                          const char* codes) {
  return Guarded(-1, [&] {
    CTap& tap = CTap::Get();
    if (!tap.m_ready.load(std::memory_order_acquire)) return -1;
    const int result = tap.m_real.subscribe(instance, mode1, mode2, market, codes);
    CPayloadWriter payload;
    payload.I32(instance);
    payload.I32(mode1);
    payload.I32(mode2);
    payload.Text(market);
    payload.Text(codes);
    payload.I32(result);
    Record(FrameType::kSubscribe, payload);
    return result;
  });
}

void* TDS_CALL TdsGetTickStock(TdsHandle instance, const char* market, const char* codes,
                               int32_t* count) {
  return Guarded<void*>(nullptr, [&]() -> void* {
    CTap& tap = CTap::Get();
    if (!tap.m_ready.load(std::memory_order_acquire)) return nullptr;
    void* result = tap.m_real.tickStock(instance, market, codes, count);
    const int32_t answered = count != nullptr ? *count : 0;
    const bool readable = result != nullptr && answered > 0 && answered <= kMaxSnapshotRecords;
    CPayloadWriter payload;
    payload.I32(instance);
    payload.Text(market);
    payload.Text(codes);
    payload.U8(count == nullptr ? 1 : 0);
    payload.I32(answered);
    payload.U8(result == nullptr ? 1 : 0);
    payload.Bytes(result, readable ? static_cast<std::size_t>(answered) * tds::snapshot::kSize : 0);
    Record(FrameType::kTickStock, payload);
    return result;
  });
}

int TDS_CALL TdsFreeMem(void* memory) {
  return Guarded(-1, [&] {
    CTap& tap = CTap::Get();
    if (!tap.m_ready.load(std::memory_order_acquire)) return -1;
    const int result = tap.m_real.freeMem(memory);
    CPayloadWriter payload;
    payload.U64(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(memory)));
    payload.I32(result);
    Record(FrameType::kFree, payload);
    return result;
  });
}

}  // extern "C"
