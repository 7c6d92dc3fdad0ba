// The configuration of a shop for tests of the core: a 2500 x 1250 mm
// field, a 6 mm cutter and the usual heights and feeds.
#pragma once

#include <memory>

#include "toolpath/job.hpp"

namespace brenmil::cpptest {

using toolpath::Cfg;
using toolpath::FixedConfig;
using toolpath::Num;

inline std::shared_ptr<FixedConfig> shop() {
    auto c = std::make_shared<FixedConfig>();
    auto set = [&](Cfg n, Num v) { c->values[static_cast<size_t>(n)] = v; };
    set(Cfg::FIELD_X, Num::real(2500.0));
    set(Cfg::FIELD_Y, Num::real(1250.0));
    set(Cfg::PARK_X, Num::real(10.0));
    set(Cfg::PARK_Y, Num::real(10.0));
    set(Cfg::Z_START, Num::real(20.0));
    set(Cfg::OVERCUT, Num::real(0.3));
    set(Cfg::TOOL_D, Num::real(6.0));
    set(Cfg::SPINDLE, Num::integer(18000));
    set(Cfg::AIR_Z, Num::real(10.0));
    set(Cfg::F_AIR, Num::integer(3000));
    set(Cfg::F_PLUNGE, Num::integer(500));
    c->tools = {{22.0, "Фреза 6x22"}};
    return c;
}

}  // namespace brenmil::cpptest
