// The shipped plug-in loaded and unloaded by one host process, where no vendor library
// is found beside it. The library pins itself as its instance is built, so an unload
// never unmaps code that its threads or a host callback still run: a later load finds
// the same instance, and a host may unload it from inside its own callback.
// LeakSanitizer, at the exit, reports whatever the instance left behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "norvale/norvale_base.h"
#include "platform/platform.h"
#include "tests/support/messages.h"
#include "zididirera/plugin_api.h"

namespace {

namespace fs = std::filesystem;

int IgnoreResponse(const char* /*name*/, CUIData* /*data*/) { return 0; }

std::string Folder() {
  static int here;
  return platform::ModuleFolderOf(&here);
}

bool Mapped(const std::string& path) {
  std::ifstream maps("/proc/self/maps");
  const std::string all((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
  return all.find(path) != std::string::npos;
}

// The plug-in alone in a folder of this process, with no vendor library beside it.
class PluginReloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(m_folder);
    fs::copy_file(Folder() + ZDR_PLUGIN_FILE, m_copy, fs::copy_options::overwrite_existing);
  }
  void TearDown() override { fs::remove_all(m_folder); }

  // Loads the copy and attaches a host with `callback`; its message procedure.
  PluginMessageProc Load(platform::ModuleHandle* plugin, HostSendProc callback) {
    *plugin = platform::OpenModule(m_copy.string().c_str());
    if (*plugin == nullptr) return nullptr;
    auto create =
        reinterpret_cast<CreatePluginProc>(platform::FindSymbol(*plugin, "create_plugin"));
    PluginMessageProc proc = nullptr;
    if (create != nullptr) create("reload-host", callback, &proc, nullptr);
    return proc;
  }

  const fs::path m_folder =
      fs::temp_directory_path() / ("zdr-reload-" + std::to_string(static_cast<long>(::getpid())));
  const fs::path m_copy = m_folder / ZDR_PLUGIN_FILE;
};

TEST_F(PluginReloadTest, LoadingAgainAfterAnUnloadFindsTheLibraryStillServing) {
  constexpr int kCycles = 4;
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    platform::ModuleHandle plugin = nullptr;
    PluginMessageProc proc = Load(&plugin, &IgnoreResponse);
    ASSERT_NE(proc, nullptr) << "cycle " << cycle;
    CUIData login = testsupport::LoginMessage();
    EXPECT_EQ(proc("reload", &login), 0);
    // Long enough for the response thread to wait out one flush interval.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    ASSERT_TRUE(platform::CloseModule(plugin));
    ASSERT_TRUE(Mapped(m_copy.string())) << "cycle " << cycle << ": the library was unmapped";
  }
}

platform::ModuleHandle g_unloadInside = nullptr;
std::atomic<int> g_unloads{0};

// A host that drops its last reference to the plug-in while the plug-in calls it.
int UnloadInsideTheCallback(const char* /*name*/, CUIData* /*data*/) {
  if (g_unloadInside != nullptr && platform::CloseModule(g_unloadInside)) ++g_unloads;
  g_unloadInside = nullptr;
  return 0;
}

TEST_F(PluginReloadTest, AHostMayUnloadFromInsideItsCallback) {
  PluginMessageProc proc = Load(&g_unloadInside, &UnloadInsideTheCallback);
  ASSERT_NE(proc, nullptr);
  CUIData status;
  status.SetData("msg_type", zididirera::kMsgStatus);
  status.SetData("From", "c1");
  // The status is answered at once, through the callback, which unloads; the call
  // returns through the plug-in's code, and its threads run on.
  EXPECT_EQ(proc("reload", &status), 0);
  EXPECT_EQ(g_unloads.load(), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_TRUE(Mapped(m_copy.string()));
  EXPECT_EQ(proc("reload", &status), 0);
}

}  // namespace
