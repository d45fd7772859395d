#include "OceanDirectSimulation.h"

#include "OceanDirectScript.h"

namespace oceandirect {
namespace layer {

std::shared_ptr<Script> makeNormalModeScript()
{
    auto script = std::make_shared<Script>();
    script->setRecording(false);
    return script;
}

} // namespace layer
} // namespace oceandirect
