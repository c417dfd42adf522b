// How the service thread ends with the library. Called once, as the thread starts, with
// the operation that stops and joins it.
//
// POSIX: a static object, built at that moment and so destroyed before anything the
// process built earlier, runs `stop` at exit or dlclose.
// Windows: static destructors run under the loader lock, where waiting for a thread can
// hang, and at process exit the thread is already gone (its lock may be abandoned). So
// `stop` is never called there; the module is pinned instead, so that FreeLibrary never
// unmaps code the thread is running.
#ifndef ZIDIDIRERA_SIMULATOR_LIFETIME_H_
#define ZIDIDIRERA_SIMULATOR_LIFETIME_H_

namespace tdssim {

void ArrangeServiceShutdown(void (*stop)());

}  // namespace tdssim

#endif  // ZIDIDIRERA_SIMULATOR_LIFETIME_H_
