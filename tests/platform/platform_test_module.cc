// Loaded at run time by platform_test.
#if defined(_WIN32)
#define TEST_MODULE_EXPORT extern "C" __declspec(dllexport)
#else
#define TEST_MODULE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

TEST_MODULE_EXPORT int platform_test_answer() { return 42; }

// Zero-initialised data large enough that its end lies past the file's last page: the
// loader maps that part anonymously, with no file name beside it in the process's map.
static char g_zeroFilled[1 << 16];
TEST_MODULE_EXPORT const void* platform_test_zero_filled_end() {
  return &g_zeroFilled[sizeof g_zeroFilled - 1];
}
