#pragma once
// The trace of a development build run with PELMO_TRACE=1: one line on standard error for every
// bridge call, written when it is answered:
//
//   pelmo-trace 15:04:05.123 window=main page=http://127.0.0.1:5173 (remote)
//     command=plugin:dialog|message via=channel admitted by {"command":...}; answered ok in 0.8 ms
//
// (on one line). A refusal names the grant that would admit the call, in the deployment-grants
// form. Never the arguments, the answer or the invoke key.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <pelmo/config/access_policy.h>
#include <pelmo/config/origin.h>

namespace pelmo::bridge {

enum class Transport { Ipc, Channel };

// Why the call was admitted or refused: "admitted by <grant>", "admitted: a program command
// from a local page", "refused by the deny entry <grant>" or "refused: no grant covers it;
// this grant would admit it: <grant>".
std::string admissionText(const config::AccessPolicy* policy, std::string_view identifier,
                          std::string_view windowLabel, std::string_view webviewLabel, const config::Origin& origin,
                          std::string_view pageUrl, const std::vector<config::CommandGrant>& grants, bool admitted);

// A call being traced: what its line says before the answer, and when it arrived.
class TracedCall {
 public:
  TracedCall(std::string_view windowLabel, std::string_view pageUrl, bool local, std::string_view command,
             Transport transport, std::string admission);
  // Writes the line (any thread): "answered ok" or "answered error", and the time since arrival.
  void answered(bool ok) const;

 private:
  std::string head_;
  std::chrono::steady_clock::time_point arrived_;
};

}  // namespace pelmo::bridge
