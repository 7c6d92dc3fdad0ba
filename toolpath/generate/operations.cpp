#include "toolpath/generate/operations.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "common/pynum.hpp"
#include "common/text.hpp"

namespace brenmil::toolpath {

namespace {

using pynum::fmt_fixed;
using pynum::fmt_g;

constexpr const char* kStageHead = "(Выборки, гравировка, сверление: до сквозного реза)";
constexpr const char* kOutside = "Контур операции полностью за границей заготовки. Проверьте размеры и положение.";
constexpr const char* kPartly = "Контур операции частично выходит за границу заготовки.";
constexpr const char* kNoCarve = "V-резьба: траектория не построилась. Уменьшите шаг или выберите «По области».";

// An area a pocket's cutter leaves behind, told by a point inside it and
// the width of the strip: its area over half the perimeter of its least
// rectangle, which for a long strip is about its length.
std::string remainder_text(geos::Ref area, double tool_d) {
    const Point c = geos::xy(geos::point_on_surface(area));
    const double half = geos::length(geos::minimum_rotated_rectangle(area)) / 2;
    const double width = geos::area(area) / std::max(1e-9, half);
    return "выборка у (" + fmt_fixed(c.x, 1) + ", " + fmt_fixed(c.y, 1) + "): фреза " + fmt_g(tool_d) +
           " мм не достанет полосу примерно " + fmt_fixed(width, 1) + " мм шириной";
}

// A pocket: its unreachable areas reported first, then every record of it
// written, and counted once when any of them cut something.
void pocket_operation(const geos::Context& ctx, std::size_t op, Counts& counts, GenerateHost& host) {
    // The program's cutter, not the pocket's own.
    const double tool_d = host.job_tool_d();
    for (const geos::Geom& q : host.unreached(ctx, op))
        host.block(remainder_text(q, tool_d), MsgType::pocket_remainder);
    bool wrote = false;
    const std::size_t records = host.pocket_records(op);
    for (std::size_t k = 0; k < records; ++k)
        if (host.write_pocket(k)) wrote = true;
    if (wrote) {
        counts.add("выборки", 1);
        return;
    }
    host.block("выборка " + fmt_g(host.pocket_depth(op)) + " мм уже фрезы " + fmt_g(tool_d) + " мм, пропущена");
}

}  // namespace

geos::Geom blank_bounds(const geos::Context& ctx, const std::array<double, 4>& box) {
    const auto [x0, y0, x1, y1] = box;
    const Point shell[] = {{x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}, {x1, y0}};
    return geos::buffer(geos::polygon(ctx, shell), 1e-6);
}

void user_operations(const geos::Context& ctx, Writer& w, Point pos, Counts& counts, GenerateHost& host) {
    const std::size_t n = host.load_operations();
    w.raw(kStageHead);
    for (std::size_t op = 0; op < n; ++op) {
        const geos::Geom bounds = blank_bounds(ctx, host.blank());
        const bool engrave = host.is_a(op, OpType::engrave);
        const bool drill = !engrave && host.is_a(op, OpType::drill);
        std::vector<geos::Geom> shapes;
        if (engrave) {
            // A path of fewer than two points draws nothing.
            for (const Ring& path : host.engrave_paths(op, [](std::size_t points) { return points >= 2; }))
                shapes.push_back(geos::line_string(ctx, path));
        } else if (drill) {
            for (const Point& p : host.drill_points(op)) shapes.push_back(geos::point(ctx, p));
        } else {
            shapes = host.region_parts(ctx, op);
        }

        // One part wholly outside refuses the whole operation.
        if (std::any_of(shapes.begin(), shapes.end(),
                        [&](const geos::Geom& g) { return !geos::intersects(g, bounds); })) {
            host.block(kOutside);
            continue;
        }
        if (std::any_of(shapes.begin(), shapes.end(), [&](const geos::Geom& g) { return !geos::covers(bounds, g); }))
            host.warn(kPartly);

        if (engrave) {
            const Made made = host.write_engrave(op);
            counts.add("гравировка", made.value, made.whole);
        } else if (host.is_a(op, OpType::vcarve)) {
            // Part by part: a part without a tool path is reported, and the
            // next one is written all the same.
            for (std::size_t part = 0; part < shapes.size(); ++part) {
                const auto [made, built] = host.write_vcarve(op, part);
                counts.add("V-резьба", made.value, made.whole);
                if (!built) host.block(kNoCarve);
            }
        } else if (drill) {
            const Made made = host.write_drill(op, pos);
            counts.add("сверление", made.value, made.whole);
        } else {
            pocket_operation(ctx, op, counts, host);
        }
    }
}

std::string operations_comment(std::span<const std::string> kinds, const std::optional<std::string>& label,
                               const std::function<std::string()>& diameter) {
    std::vector<std::pair<std::string, long long>> counted;
    for (const std::string& kind : kinds) {
        auto it = std::find_if(counted.begin(), counted.end(), [&](const auto& c) { return c.first == kind; });
        if (it == counted.end()) counted.push_back({kind, 1});
        else ++it->second;
    }
    static const std::pair<const char*, const char*> kNouns[] = {
        {"Pocket", "выборки"}, {"Engrave", "гравировка"}, {"Drill", "сверление"}, {"VCarve", "V-резьба"}};
    std::string items;
    for (const auto& [kind, count] : counted) {
        std::string noun = kind;
        for (const auto& [type, word] : kNouns)
            if (kind == type) noun = word;
        if (!items.empty()) items += ", ";
        items += text::comment_text(noun) + " " + std::to_string(count);
    }
    const std::string tool = label && !label->empty() ? *label : diameter();
    return "(Операции фрезой " + text::comment_text(tool) + ": " + items + ")";
}

}  // namespace brenmil::toolpath
