// The writing of the planned contours, in planning order; with a skin in
// two stages, so that no part comes loose before the last one.
#include <optional>
#include <string>
#include <vector>

#include "toolpath/framing.hpp"
#include "toolpath/generate/driver.hpp"
#include "toolpath/generate/messages.hpp"
#include "toolpath/levels.hpp"

namespace brenmil::toolpath::gen {

namespace {

// How a contour is cut, as the recorded contour cuts are keyed.
const char* mode_text(CutMode m) {
    switch (m) {
        case CutMode::hole: return "hole";
        case CutMode::slot: return "slot";
        default: return "cut";
    }
}

}  // namespace

void Driver::write_entry(const PlanEntry& e, const std::string& job_text, double z_top,
                         const std::optional<std::vector<double>>& levels, bool slow_end) {
    CutOptions opt;
    opt.mode = e.mode;
    opt.slow_end = slow_end;
    opt.lead = e.lead;
    opt.z_top = z_top;
    opt.levels = levels;
    opt.base = e.base;
    opt.tabs = e.tabs;
    const LoopKey key(LoopKey::Args::of(e.pts, job_text, std::string(mode_text(e.mode)), opt, e.base_value), job_);
    cut_loop(host_.loop_cache(), w_, e.pts, job_, key, opt);
}

// Записать накопленные контуры. Со шкуркой: сначала все с недорезом, потом
// добивка всех. Every queued contour is written in planning order; with a
// skin the whole sheet is first cut down to the skin, so that no part comes
// loose before the last stage, which then cuts through under all of them.
void Driver::flush(bool screws) {
    if (plan_.empty()) return;
    const std::string job_text = host_.job_text();
    const double safe = zs(job_).value();
    auto record_start = [&](const PlanEntry& e) {
        out_.starts.push_back({e.pts[0].x, e.pts[0].y, out_.starts.size() + 1});
    };
    auto approach = [&](const PlanEntry& e) { first_move(w_, e.lead ? *e.lead : e.pts[0], safe); };
    const bool two = skin_levels_ && !skin_levels_->empty() && !screws;
    if (!two) {
        for (const PlanEntry& e : plan_) {
            approach(e);
            record_start(e);
            if (e.drill) drill(w_, e.pts[0], job_);
            else write_entry(e, job_text, 0.0, e.levels, e.slow_end);
        }
    } else {
        const std::vector<double>& skin = *skin_levels_;
        const double z_skin = skin.back();
        for (const PlanEntry& e : plan_) {
            approach(e);
            record_start(e);
            if (e.drill) drill(w_, e.pts[0], job_, skin);
            else
                write_entry(e, job_text, 0.0, (e.levels && !e.levels->empty()) ? std::vector<double>{z_skin} : skin,
                            false);
        }
        w_.raw(msg::skin_head);
        const double d = depth(job_).value();
        for (const PlanEntry& e : plan_) {
            if (e.rough) continue;
            record_start(e);
            if (e.drill) {
                const std::vector<double> through_skin{z_skin, -d};
                drill(w_, e.pts[0], job_, through_skin);
            } else {
                write_entry(e, job_text, z_skin, std::vector<double>{-d}, e.slow_end);
            }
        }
    }
    plan_.clear();
}

}  // namespace brenmil::toolpath::gen
