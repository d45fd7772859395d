#pragma once

#include <memory>

namespace oceandirect {
namespace layer {

class Script;

// The device set behind the SDK layer when no test has installed a script:
// simulated Ocean devices as the setting asks for (none by default).
std::shared_ptr<Script> makeNormalModeScript();

} // namespace layer
} // namespace oceandirect
