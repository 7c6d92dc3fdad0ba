// The fixtures of the core's tests: the configuration of a shop (a 2500 x
// 1250 mm field, a 6 mm cutter, the heights and feeds the host's
// configuration ships with) and a job made from it as the host makes one.
#pragma once

#include <memory>
#include <utility>

#include "toolpath/job.hpp"

namespace brenmil::cpptest {

using toolpath::Cfg;
using toolpath::CfgText;
using toolpath::FixedConfig;
using toolpath::Num;

inline std::shared_ptr<FixedConfig> shop() {
    auto c = std::make_shared<FixedConfig>();
    auto real = [&](Cfg n, double v) { c->set(n, Num::real(v)); };
    auto whole = [&](Cfg n, double v) { c->set(n, Num::integer(v)); };
    whole(Cfg::F_CUT, 1800);
    whole(Cfg::F_PLUNGE, 500);
    whole(Cfg::F_HOLE, 900);
    whole(Cfg::F_AIR, 3000);
    whole(Cfg::SPINDLE, 18000);
    real(Cfg::SLOW_K, 0.5);
    real(Cfg::END_K, 0.4);
    real(Cfg::SLOT_K, 0.6);
    real(Cfg::FINISH_K, 0.8);
    real(Cfg::ORDER_SIZE_K, 0.5);
    real(Cfg::ROUND_TOL, 0.02);
    real(Cfg::RIGID_SCREW_K, 0.5);
    real(Cfg::POCKET_STEPOVER, 0.45);
    real(Cfg::TURN_DEG, 30.0);
    real(Cfg::RAMP_DEG, 8.0);
    real(Cfg::POCKET_RAMP_DEG, 5.0);
    real(Cfg::SHORT, 2.0);
    real(Cfg::SMALL_RADIUS, 10.0);
    real(Cfg::BEFORE, 3.0);
    real(Cfg::END_SLOW, 8.0);
    real(Cfg::SLOT_WIDTH, 8.0);
    real(Cfg::LEAD_LEN, 5.0);
    real(Cfg::EDGE_MIN, 20.0);
    real(Cfg::SKIN_T, 0.5);
    real(Cfg::FINISH_ALLOW, 0.3);
    real(Cfg::TAB_LEN, 12.0);
    real(Cfg::TAB_RAMP, 3.0);
    real(Cfg::TAB_MIN_FROM_START, 30.0);
    real(Cfg::TOOL_D, 6.0);
    real(Cfg::OVERCUT, 0.3);
    real(Cfg::HOLE_MAX_D, 40.0);
    real(Cfg::ENTRY_CORNER_MIN, 5.0);
    real(Cfg::SMALL_WINDOW, 5.0);
    real(Cfg::MIN_BRIDGE, 4.0);
    real(Cfg::NARROW_MIN_LEN, 1.0);
    real(Cfg::THIN_WEB, 3.0);
    real(Cfg::RIGID_CUT_MAX, 2000.0);
    real(Cfg::POCKET_TOL, 0.01);
    real(Cfg::POCKET_PASS, 3.0);
    real(Cfg::POCKET_THIN, 0.01);
    real(Cfg::FIELD_X, 2500.0);
    real(Cfg::FIELD_Y, 1250.0);
    real(Cfg::MACHINE_X, 2550.0);
    real(Cfg::MACHINE_Y, 1300.0);
    real(Cfg::Z_SAFE, 5.0);
    real(Cfg::Z_START, 20.0);
    real(Cfg::AIR_Z, 10.0);
    real(Cfg::TAB_H, 3.0);
    real(Cfg::TAB_H_THICK, 4.0);
    real(Cfg::TAB_H_THICK_FROM, 15.0);
    real(Cfg::TAB_SMALL_AREA, 10000.0);
    real(Cfg::PART_AREA_BUCKET, 5000.0);
    whole(Cfg::TAB_COUNT, 4);
    real(Cfg::PARK_X, 10.0);
    real(Cfg::PARK_Y, 10.0);
    c->set(CfgText::MATERIAL, "фанера");
    c->set(CfgText::OUTER_JOIN, "round");
    c->quarter_segments = 16;
    c->pass_depths = {{"фанера", 7.0}, {"мдф", 9.0}, {"лдсп", 9.0}, {"пластик", 4.0}, {"акрил", 3.0}};
    c->tools = {{22.0, "Фреза 6x22"}};
    return c;
}

// A shelf of a plywood sheet this thick, every other field at its default:
// what the host's Job("Полка", thickness) holds.
inline toolpath::Job job(double thickness = 18.0, std::shared_ptr<const FixedConfig> config = shop()) {
    return toolpath::default_job("Полка", Num::real(thickness), std::move(config));
}

}  // namespace brenmil::cpptest
