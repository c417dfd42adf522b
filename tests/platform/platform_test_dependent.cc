// Loaded at run time by platform_test; needs platform_test_module, found by the loader.
#if defined(_WIN32)
#define TEST_MODULE_IMPORT extern "C" __declspec(dllimport)
#define TEST_MODULE_EXPORT extern "C" __declspec(dllexport)
#else
#define TEST_MODULE_IMPORT extern "C"
#define TEST_MODULE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

TEST_MODULE_IMPORT int platform_test_answer();

// Where the copy of platform_test_module that the loader gave this module lies.
TEST_MODULE_EXPORT const void* platform_test_dependency() {
  return reinterpret_cast<const void*>(&platform_test_answer);
}
