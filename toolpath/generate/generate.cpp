// The driver's run: the opening, the stages in their fixed order, the
// closing. Each step lives in a file of its own (see driver.hpp).
#include "toolpath/generate/generate.hpp"

#include <string>
#include <string_view>
#include <utility>

#include "toolpath/generate/driver.hpp"

namespace brenmil::toolpath {

void Counts::add(std::string_view key, double n, bool whole) {
    for (Item& it : items_)
        if (it.key == key) {
            it.value += n;
            it.whole = it.whole && whole;
            return;
        }
    items_.push_back({std::string(key), n, whole});
}

namespace gen {

Driver::Driver(const geos::Context& ctx, Writer& w, Job& job, const SheetInput& sheet, GenerateHost& host)
    : ctx_(ctx), w_(w), job_(job), st_(job.settings), sheet_(sheet), host_(host) {}

GenerateOutput Driver::run(bool optimize_profiles) {
    opening();
    screw_stage();
    user_stage();
    parts_stage(optimize_profiles);
    closing();
    return std::move(out_);
}

}  // namespace gen

GenerateOutput generate(const geos::Context& ctx, Writer& w, Job& job, const SheetInput& sheet, GenerateHost& host,
                        bool optimize_profiles) {
    gen::Driver d(ctx, w, job, sheet, host);
    return d.run(optimize_profiles);
}

}  // namespace brenmil::toolpath
