// The host ABI of the ZiDidiRera quote plug-in.
//
// A host loads the plug-in library (zididirera.dll, libzididirera.so), looks up
// create_plugin by its plain name and calls it once with its own HostSendProc. It then
// hands every message to the PluginMessageProc it got back. Messages and answers are
// CUIData containers of the host SDK (norvale/norvale_base.h).
#ifndef ZIDIDIRERA_PLUGIN_API_H_
#define ZIDIDIRERA_PLUGIN_API_H_

class CUIData;

#if defined(_WIN32)
#if defined(ZIDIDIRERA_BUILDING)
#define ZIDIDIRERA_EXPORT __declspec(dllexport)
#else
#define ZIDIDIRERA_EXPORT __declspec(dllimport)
#endif
#else
#define ZIDIDIRERA_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {

// The host's callback: delivers one response. `pluginName` is the name given to
// create_plugin. `data` stays the plug-in's and is destroyed as soon as the call
// returns: the host copies what it keeps. Called on the host's own thread (snapshot
// answers, before PluginMessageProc returns) and on the plug-in's response thread
// (pushed quotes); the plug-in makes these calls one at a time, under a lock of its
// own. So a HostSendProc must not wait for a thread that is inside PluginMessageProc,
// nor take a lock that the host holds around its PluginMessageProc calls.
typedef int (*HostSendProc)(const char* pluginName, CUIData* data);

// The plug-in's message procedure: the host calls it with one message at a time.
// `message` stays the host's. Always returns 0.
typedef int (*PluginMessageProc)(const char* source, CUIData* message);

// Builds the plug-in on the first call, stores `hostSend` and a copy of `name`, and
// writes the message procedure to *outProc. A later call replaces the callback and the
// name. Returns the stored name (never null), valid until the next create_plugin call.
// A null `name` is ignored: the earlier callback and name stay. A null `outProc` is
// not written. Once it runs threads the vendor or the plug-in may call back on (on
// Windows always, on Linux once the vendor library holds its callbacks), the plug-in
// stays loaded until the process ends: FreeLibrary or dlclose leave it in place, and it
// keeps delivering. A host that is done with it detaches first with
// create_plugin(name, nullptr, nullptr, nullptr).
//
// Nothing thrown inside the plug-in reaches the host. (On Windows an allocation failure
// inside the host SDK's own code ends the process: exceptions cannot pass between the
// statically linked modules.)
ZIDIDIRERA_EXPORT const char* create_plugin(const char* name, HostSendProc hostSend,
                                            PluginMessageProc* outProc, void* reserved);

// The type of create_plugin, for hosts that look it up at run time.
typedef const char* (*CreatePluginProc)(const char* name, HostSendProc hostSend,
                                        PluginMessageProc* outProc, void* reserved);
}

// The names and numbers of the messages: "msg_type" of a message, "REQTYPE" of a data
// request, "DATATYPE" of a response.
namespace zididirera {

inline constexpr const char kMsgLogin[] = "msg_hq_login";
inline constexpr const char kMsgDatafeed[] = "msg_hq_send_datafeed";
inline constexpr const char kMsgStatus[] = "msg_hq_status";

inline constexpr int kReqTickSnapshot = 1066;
inline constexpr int kReqSubscribe = 1607;
inline constexpr int kReqUnsubscribe = 1703;

inline constexpr int kDataTickSnapshot = 2032;  // REQTYPE kReqTickSnapshot, with "UUID"
inline constexpr int kDataPushedQuote = 2106;   // REQTYPE 1, with "Topic"
inline constexpr int kDataStatus = 2090;        // the answer to kMsgStatus
// Opt-in ([delivery] feed_state = yes): the feed's state, to each subscribed client, in
// "FeedState" (one of the texts below) with "QuietMs".
inline constexpr int kDataFeedState = 2091;
inline constexpr const char kFeedQuiet[] = "quiet";
inline constexpr const char kFeedReconnecting[] = "reconnecting";
inline constexpr const char kFeedLoginFailed[] = "login_failed";
inline constexpr const char kFeedLive[] = "live";

}  // namespace zididirera

#endif  // ZIDIDIRERA_PLUGIN_API_H_
