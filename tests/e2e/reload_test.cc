// The shipped plug-in loaded and unloaded over and over by one host process, where no
// vendor library is found beside it: nothing pins the plug-in then, so every unload
// destroys the instance and unmaps the library, and the next load builds it again.
// LeakSanitizer, at the exit, reports whatever the cycles left behind.
#include <gtest/gtest.h>
#include <unistd.h>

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

TEST(PluginReloadTest, LoadingAndUnloadingWithoutAVendorLeavesNothingBehind) {
  namespace fs = std::filesystem;
  const fs::path folder =
      fs::temp_directory_path() / ("zdr-reload-" + std::to_string(static_cast<long>(::getpid())));
  fs::create_directories(folder);
  const fs::path copy = folder / ZDR_PLUGIN_FILE;
  fs::copy_file(Folder() + ZDR_PLUGIN_FILE, copy, fs::copy_options::overwrite_existing);
  constexpr int kCycles = 8;
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    platform::ModuleHandle plugin = platform::OpenModule(copy.string().c_str());
    ASSERT_NE(plugin, nullptr);
    auto create = reinterpret_cast<CreatePluginProc>(platform::FindSymbol(plugin, "create_plugin"));
    ASSERT_NE(create, nullptr);
    PluginMessageProc proc = nullptr;
    create("reload-host", &IgnoreResponse, &proc, nullptr);
    ASSERT_NE(proc, nullptr);
    CUIData login = testsupport::LoginMessage();
    EXPECT_EQ(proc("reload", &login), 0);
    // Long enough for the response thread to wait out one flush interval.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    create("reload-host", nullptr, nullptr, nullptr);
    ASSERT_TRUE(platform::CloseModule(plugin));
    ASSERT_FALSE(Mapped(copy.string())) << "cycle " << cycle << ": the library stayed loaded";
  }
  fs::remove_all(folder);
}

}  // namespace
