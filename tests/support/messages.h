// Host messages as a host sends them, for every test and tool that plays the host.
#ifndef ZIDIDIRERA_TESTS_SUPPORT_MESSAGES_H_
#define ZIDIDIRERA_TESTS_SUPPORT_MESSAGES_H_

#include <string>

#include "norvale/norvale_base.h"
#include "zididirera/plugin_api.h"

namespace testsupport {

// Builds login and datafeed messages by setting keys on a CUIData that goes back to the caller;
// nothing is sent here. A datafeed message nests its instrument codes one level down, as codeID in
// a second CUIData stored under Params, while REQTYPE, From and id stay at the top level.
inline CUIData LoginMessage(const std::string& passport = "p", const std::string& username = "u") {
  CUIData message;
  message.SetData("msg_type", zididirera::kMsgLogin);
  message.SetData("passport", passport);
  message.SetData("username", username);
  return message;
}

inline CUIData DatafeedMessage(long reqType, const std::string& codeText, const std::string& from,
                               const std::string& id = "req-1") {
  CUIData params;
  params.SetData("codeID", codeText);
  CUIData message;
  message.SetData("msg_type", zididirera::kMsgDatafeed);
  message.SetData("REQTYPE", reqType);
  message.SetData("Params", params);
  message.SetData("From", from);
  message.SetData("id", id);
  return message;
}

}  // namespace testsupport

#endif  // ZIDIDIRERA_TESTS_SUPPORT_MESSAGES_H_
