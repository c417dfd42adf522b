// libtds, the simulated quote vendor: the vendor's seven functions (vendor_api.h) and a
// small control API for tests and tools. It is a local stand-in with no service behind
// it; nothing leaves the process.
//
// Every function here is safe for concurrent use from any thread, including from inside
// the callbacks the library makes. The library never holds a lock of its own while it
// calls a callback. By default it calls the callbacks only from its own service thread,
// never from inside one of these functions. Three faults, off by default, change that:
// with a second rate, push callbacks come from a second thread of the library as well;
// with login or subscribe callbacks, TdsLogin or TdsSubScribe calls the connection
// callback on the caller's thread before it returns; with free callbacks, TdsFreeMem of a
// login result has the connection callback made on another thread while it releases the
// result (see "Faults" below).
//
// Settings, read from the environment (the vendor's library reads no file):
//   TDS_SIM_ACCOUNT        account TdsLogin accepts; default "sim-account"
//   TDS_SIM_PASSWORD       password TdsLogin accepts; default "sim-secret"
//                          (built-in only because this is a local simulator; the library
//                          never prints, logs or returns the password)
//   TDS_SIM_SEED           universe seed, decimal or 0x hex; default 20240607
//   TDS_SIM_RATE           instrument updates per second over all subscribed
//                          instruments; default 2000, 0 stops pushes
//   TDS_SIM_DROP_EVERY_MS  drop every connection this often; default 0, never
//   TDS_SIM_REFUSE         refuse this many logins from the start; default 0
//   TDS_SIM_RECONNECT_MS   while a dropped instance stays logged out, call its connection
//                          callback again this often; default 1000, 0 calls it once
//   TDS_SIM_LOGIN_DELAY_MS every TdsLogin takes this long before it answers; default 0,
//                          at most 600000
//   TDS_SIM_SUBSCRIBE_DELAY_MS  the same for every TdsSubScribe
//   TDS_SIM_SNAPSHOT_DELAY_MS   the same for every TdsGetTickStock
//   TDS_SIM_LOGIN_CALLBACK every Nth TdsLogin calls the connection callback from inside;
//                          default 0, never
//   TDS_SIM_SUBSCRIBE_CALLBACK  the same for TdsSubScribe; default 0, never
//   TDS_SIM_SECOND_RATE    updates per second of a second push thread; default 0, none
//   TDS_SIM_FREE_CALLBACK  every Nth TdsFreeMem of a login result has the connection
//                          callback made on another thread meanwhile; default 0, never
//   TDS_SIM_REPLAY         a recording of the tap to answer from instead (replay.h);
//                          default none
//   TDS_SIM_REPLAY_SPEED   1 (the default) replays at the recorded pace, N N times
//                          faster, 0 as fast as possible
// The account and password are read for each instance by TdsCreateInstance; the seed
// when the first instance is created; the rest then and at "reset". A value that is not
// a number in range is ignored.
//
// The universe: eleven markets, fixed per seed, six-digit codes from disjoint ranges, so
// a six-digit code occurs in exactly one code-list text and a bare-code substring search
// finds exactly one market (a shorter partial code may match several). Sizes are fixed;
// the seed picks which codes of each range are listed, their names and prices.
//   USHA  2200  A shares 600000-605999 (always 600000), 688000-688999
//   USHB    90  B shares 900900-900999
//   USHD   700  bonds 010000-019999, 110000-113999
//   USHJ   600  funds 500000-501999, 510000-518999
//   USHP   120  repos 204001-204999
//   USHT   150  warrants 580000-582999
//   USZA  2600  A shares 000001-004999 (always 000001), 300001-301999
//   USZB   160  B shares 200001-200999
//   USZD   700  bonds 100000-109999, 120000-128999
//   USZJ   500  funds 150000-169999
//   USZP   100  repos 131800-131999
// TdsGetCodelist answers "(c1,c2,...)" in ascending order; the text lives as long as the
// library and sets the count to the number of codes.
//
// The vendor functions:
// - TdsCreateInstance: 0 unless the record's version is "2.0.7"; copies slots 2
//   (connection) and 7 (push). At most 64 instances.
// - TdsRegisterAddr: records (group, host, port) for the instance, once per distinct
//   triple; -1 for an empty or over-long text, a port outside 1..65535 or more than 64
//   endpoints. A login needs at least one endpoint.
// - TdsLogin: a heap result (status 0 logged in, -1 otherwise) for TdsFreeMem; null for an
//   unknown instance. A failed login leaves an established session as it was; a
//   successful one keeps its subscriptions.
// - TdsGetCodelist: null for an unknown instance or market.
// - TdsGetTickStock: one 577-byte record per listed code of the market in the list's
//   order (duplicates answered twice, unknown codes skipped, at most 20000); count 0 when
//   logged out. Non-null for every well-formed call, also with count 0; release with
//   TdsFreeMem. Null for an unknown instance or a null argument.
// - TdsSubScribe: (6,3) and (2,3) add the listed codes, (6,4) removes them, other modes
//   change nothing; 0, or -1 for an unknown or logged-out instance or a null text.
// - TdsFreeMem: 0 for null or a result of the library, released once; -1 for any other
//   pointer (counted in bad_frees, nothing released).
// Code lists are parsed leniently: an optional "(", codes separated by ",", up to ")" or
// the end of the text; codes are matched exactly, blanks included.
//
// Records: market, code and field "55" (a name) are texts. Snapshot: "1" cumulative
// volume in lots, "6" previous close, "7" open, "8" high, "9" low, "10" last, "69" upper
// and "70" lower price limit; side 1 is the bid (level 1 the best, descending), side 2 the
// ask (ascending). A level beyond a price limit has price 0 and volume 0. Push: "1",
// "10" and the depth, as in the snapshot. Prices walk only when the instrument is
// pushed, so a snapshot reflects the last update of the instrument.
//
// Pushes: on the service thread every 10 ms, round robin over the instruments that any
// instance subscribes, at most 10000 updates a tick; each update goes to every logged-in
// instance subscribing the instrument, in callbacks of at most 100 records: (instance,
// records, count, 0). The records are valid during the callback only.
//
// Faults: a drop marks each logged-in instance logged out and forgets its subscriptions,
// then calls its connection callback once from the service thread, also when the
// instance has logged in again meanwhile; a login from inside that callback is accepted
// like any other. While a dropped instance stays logged out the callback is repeated
// every TDS_SIM_RECONNECT_MS. Refused logins answer status -1.
//
// Slow calls: TdsLogin, TdsSubScribe and TdsGetTickStock each wait their own delay first
// (holding nothing of the library, so other calls go on meanwhile), then answer as above.
// A delay applies to every call of its function, from inside callbacks too.
//
// A connection callback while a result is released: every Nth TdsFreeMem of a login
// result (counted from the setting's last change or "reset", results of other calls not
// counted) starts a thread of the library that calls the connection callback of the
// instance that logged in, releases the result while that thread runs, and returns once
// the callback has returned, or after 2000 ms, the callback then running on ("stop" and
// the exit wait for it). As with the callbacks inside a call, a release from inside such
// a callback (or one made inside a call) never calls back and is not counted. Counted in
// free_callbacks and connection_callbacks.
//
// Connection callbacks from inside a call: every Nth call of TdsLogin (of TdsSubScribe)
// for a known instance, counted from the setting's last change or "reset", calls that
// instance's connection callback on the caller's thread once the call's work is done
// (the login's outcome settled, the subscriptions changed), before it returns, whatever
// the call's result. A call made from inside such a callback (one made inside a call)
// never calls back and is not counted: a client that logs in or subscribes again from
// the callback gets no callback inside that, so with N = 1 a thread has at most one such
// callback on its stack and nothing recurses. Calls made from the callbacks of the
// library's own threads do call back: a login from the connection callback after a drop
// may call that callback again, inside, on the service thread.
//
// A second push thread: at the second rate, pushes like the service thread's (batches,
// bursts, "pause" alike) go out from a second thread of the library, which walks the
// subscribed instruments in the opposite order, so that the two threads push different
// instruments and the same one at once. Each update is made (and becomes the "last
// pushed" record of TdsSimLastPushed) when its thread collects it, so while both threads
// push, a client may receive an instrument's updates out of order: an older one after a
// newer one from the other thread. The thread starts when a second rate is first set and
// stays, idle while the rate is 0.
#ifndef ZIDIDIRERA_SIMULATOR_TDS_SIM_H_
#define ZIDIDIRERA_SIMULATOR_TDS_SIM_H_

#include <cstdint>

#include "vendor/vendor_api.h"

#if defined(_WIN32)
#if defined(TDS_BUILDING)
#define TDS_SIM_API __declspec(dllexport)
#else
#define TDS_SIM_API __declspec(dllimport)
#endif
#else
#define TDS_SIM_API __attribute__((visibility("default")))
#endif

extern "C" {

// Counters since the library was loaded or the last "reset".
struct TdsSimCounters {
  int64_t instances;             // created
  int64_t register_calls;        // TdsRegisterAddr, accepted or not
  int64_t login_calls;           // TdsLogin
  int64_t logins;                // accepted
  int64_t refused_logins;        // status -1: refused, wrong credentials, no endpoint
  int64_t subscribe_calls;       // TdsSubScribe
  int64_t subscribed;            // instruments subscribed now, summed over instances
  int64_t snapshot_calls;        // TdsGetTickStock
  int64_t snapshot_records;      // records answered
  int64_t pushes;                // push callbacks made
  int64_t records_pushed;        // records handed to push callbacks
  int64_t drops;                 // connections dropped
  int64_t connection_callbacks;  // connection callbacks made
  int64_t live_allocations;      // results not yet released with TdsFreeMem (not reset)
  int64_t bad_frees;             // TdsFreeMem with a pointer not (or no longer) ours
  int64_t inside_callbacks;      // connection callbacks made from inside TdsLogin or
                                 // TdsSubScribe (also counted in connection_callbacks)
  int64_t second_pushes;         // push callbacks of the second thread (also in pushes)
  int64_t free_callbacks;        // connection callbacks made on another thread while
                                 // TdsFreeMem released a login result (also counted in
                                 // connection_callbacks)
};

// What an instance looks like now.
struct TdsSimInstanceInfo {
  int32_t logged_in;           // 1 or 0
  int32_t awaiting_reconnect;  // 1 after a drop until a login succeeds
  int32_t subscribed;          // instruments
  int32_t endpoints;           // distinct registered endpoints
};

struct TdsSimEndpointInfo {
  char group[16];
  char host[256];
  int32_t port;
};

// The vendor's seven functions; their types are those of vendor_api.h.
TDS_SIM_API TdsHandle TDS_CALL TdsCreateInstance(const VendorInitRecord* init);
TDS_SIM_API int TDS_CALL TdsRegisterAddr(TdsHandle instance, const char* group, const char* host,
                                         int32_t port);
TDS_SIM_API void* TDS_CALL TdsLogin(TdsHandle instance, const char* account, const char* password);
TDS_SIM_API const char* TDS_CALL TdsGetCodelist(TdsHandle instance, const char* market,
                                                int32_t* count);
TDS_SIM_API int TDS_CALL TdsSubScribe(TdsHandle instance, int32_t mode1, int32_t mode2,
                                      const char* market, const char* codes);
TDS_SIM_API void* TDS_CALL TdsGetTickStock(TdsHandle instance, const char* market,
                                           const char* codes, int32_t* count);
TDS_SIM_API int TDS_CALL TdsFreeMem(void* memory);

// Control commands; words separated by blanks. Result -1 for an unknown or malformed
// command, otherwise as listed:
//   "drop"              drop every logged-in instance; the number dropped
//   "refuse N"          refuse the next N logins; "refuse off" refuses none; 0
//   "burst N [MS]"      N times the rate (1..1000) for MS ms (default 1000); 0
//   "rate R"            R updates per second (0..1000000); 0
//   "drop-every MS"     periodic drops, 0 for none; 0
//   "reconnect MS"      interval of repeated connection callbacks, 0 for none; 0
//   "login-delay MS"    every TdsLogin takes MS ms (0..600000); 0
//   "subscribe-delay MS"  every TdsSubScribe takes MS ms (0..600000); 0
//   "snapshot-delay MS"   every TdsGetTickStock takes MS ms (0..600000); 0
//   "free-callback N"   every Nth TdsFreeMem of a login result has the connection
//                       callback made on another thread meanwhile, 0 for none; counting
//                       starts anew; 0
//   "login-callback N"  every Nth TdsLogin calls the connection callback from inside, 0
//                       for none; counting starts anew; 0
//   "subscribe-callback N"  the same for TdsSubScribe; 0
//   "second-rate R"     R updates per second (0..1000000) from the second push thread; 0
//   "push-max"          the longest push callback, in whole milliseconds, since the
//                       last "push-max" (or the library's load), and starts anew
//   "replay FILE"       answer from the recording FILE from now on (replay.h); -1 when it
//                       cannot be read; 0
//   "pause" / "resume"  stop and restart pushes of both push threads; "pause" returns
//                       once no callback is running (see below); 0
//   "reset"             forget every instance (their callbacks are never called again),
//                       counters, faults and last pushed records, and read the settings
//                       again; returns once no callback is running (see below). The
//                       universe, prices and outstanding results stay. 0
//   "stop"              end the service and second push threads for good and wait for
//                       them: no callback is made afterwards, from any thread, and the
//                       other functions keep working. For a process about to exit, which
//                       then has no thread of the library running while it does. 0
// "No callback is running": none on the service thread, the second push thread, a thread
// made for TdsFreeMem, or inside a TdsLogin or TdsSubScribe on any caller's thread. A
// callback made inside a call runs on the caller's thread, so waiting for it means
// waiting for that thread to come back out of the callback, whatever it does there. Called from
// inside a callback of the library (on any thread), the three return at once instead: the caller's
// own callback cannot end first, and one on another thread may wait for a lock the caller holds. A
// callback already running on another thread then runs on until it returns; after
// "reset" or "stop" the rest of the rounds the push threads were delivering is dropped
// and no callback starts for a forgotten instance, or, after "stop", at all.
// "pause", "reset" and "stop" wait for running callbacks: never call them from another
// thread while holding a lock that a callback takes.
TDS_SIM_API int TDS_CALL TdsSimControl(const char* command);

// Fills the counters; 0, or -1 for null.
TDS_SIM_API int TDS_CALL TdsSimStats(TdsSimCounters* counters);

// Copies the last 277-byte push record of an instrument (what the last push callback
// carrying it received): 1, or 0 when it was never pushed or is not listed.
TDS_SIM_API int TDS_CALL TdsSimLastPushed(const char* market, const char* code, void* record);

// The state of an instance: 1, or 0 for an unknown instance or null.
TDS_SIM_API int TDS_CALL TdsSimInstanceState(TdsHandle instance, TdsSimInstanceInfo* info);

// Endpoint `index` (from 0, in order of first registration) of an instance: 1, or 0 when
// there is none such.
TDS_SIM_API int TDS_CALL TdsSimEndpoint(TdsHandle instance, int32_t index,
                                        TdsSimEndpointInfo* endpoint);

}  // extern "C"

#endif  // ZIDIDIRERA_SIMULATOR_TDS_SIM_H_
