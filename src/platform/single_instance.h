#pragma once
// One running copy per user. The first copy to start becomes the primary and
// keeps its claim until the process ends; a later start hands its request
// over to the primary and ends.
//
// A request is empty (show the window) or names an action that the primary
// registered (`InstanceConfig::actions`), so desktop-entry actions can be
// passed to the running copy later without a new channel.
//
// The Linux backend (single_instance_linux.cpp) owns the application id on
// the session bus (GApplication: org.freedesktop.Application's Activate and
// ActivateAction) and holds an flock on "{app id}.lock" in $XDG_RUNTIME_DIR
// (the settings folder when that is unset), which covers a start without a
// session bus or on another bus of the same user.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"

namespace corvalen::platform {

struct InstanceConfig {
  std::string app_id;                // reverse-DNS application id, e.g. "org.velmarquint.corvalen"
  std::vector<std::string> actions;  // action names the primary accepts
  // A later start's request, on the primary's main thread (the GLib main
  // loop): "" to show the window, else one of `actions`.
  std::function<void(const std::string& action)> on_request;
};

// Held by the primary until the process ends: dropping it gives up the claim.
class InstanceClaim {
 public:
  virtual ~InstanceClaim() = default;
};

enum class ClaimOutcome {
  Primary,     // this process runs the app; `claim` is set
  HandedOver,  // the running copy took the request
  Running,     // another copy holds the lock but cannot be reached (no common session bus)
};

struct Claim {
  ClaimOutcome outcome = ClaimOutcome::Primary;
  std::unique_ptr<InstanceClaim> claim;
};

// Claims the instance, or hands `action` ("" to show the window) to the copy
// that holds it. Fails only when a running copy neither answers nor lets go
// within a few seconds, or the lock file cannot be opened.
Result<Claim> claim_single_instance(InstanceConfig config, const std::string& action = "");

// The lock alone: "{app_id}.lock" in `folder`, held until the returned claim
// is destroyed; a null claim when another open of that file holds it.
Result<std::unique_ptr<InstanceClaim>> try_lock_instance(const std::string& app_id, const std::string& folder);

}  // namespace corvalen::platform
