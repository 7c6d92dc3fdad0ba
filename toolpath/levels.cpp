/*
 * Turns a cutting depth into the descending list of negative Z heights, one per pass, and refuses
 * settings that give no usable list. An even split and a list of manual thicknesses share one
 * routine. The skin variant builds on it: it checks the skin against depth and sheet, then either
 * splits the shortened depth evenly or cuts the manual list off at the skin. Bad input throws
 * before any level is returned.
 */
#include "toolpath/levels.hpp"

#include <cmath>
#include <new>
#include <string>

#include "common/pynum.hpp"
#include "tapwriter/tapwriter.hpp"

namespace brenmil::toolpath {

namespace pn = brenmil::pynum;

void check_pass_count(double count) {
    if (count > static_cast<double>(kMaxPasses)) throw UserError(kTooManyPasses);
}

std::vector<double> pass_levels(double depth, long long count, std::span<const double> steps, double start) {
    const double travel = depth - start;
    // Written as !(travel > 0) so that a NaN is refused too.
    if (count < 1 || start < 0 || !std::isfinite(start) || !std::isfinite(depth) || !(travel > 0))
        throw UserError("Укажите число проходов и конечную глубину ниже начальной.");
    std::vector<double> out;
    // A count no memory can hold fails at once as the host's own list
    // would; any other count above the bound is refused before the work.
    if (steps.empty() && static_cast<unsigned long long>(count) > out.max_size()) throw std::bad_alloc();
    check_pass_count(static_cast<double>(count));
    if (steps.empty()) {
        out.reserve(static_cast<size_t>(count));
        const double n = static_cast<double>(count);
        // Multiplied before dividing, from the top each time, so no error builds up: depth 10,
        // start 2, count 4 gives -4, -6, -8, -10.
        for (long long i = 0; i < count; ++i) out.push_back(-start - (travel * static_cast<double>(i + 1)) / n);
        return out;
    }
    if (static_cast<long long>(steps.size()) != count)
        throw UserError("Укажите положительную толщину для каждого прохода.");
    out.reserve(steps.size());
    for (double t : steps)
        if (!std::isfinite(t) || t < 0.0001) throw UserError("Укажите положительную толщину для каждого прохода.");
    // Exact sums: a running double sum would change which totals pass and
    // where the intermediate levels fall.
    if (std::fabs(pn::fsum(steps) - travel) > 0.00005)
        throw UserError("Сумма толщин проходов должна быть " + pn::fmt_fixed(travel, 4) + " мм.");
    // Stops short of the full sum, which may miss the travel by up to 0.00005; the last level
    // comes from depth itself.
    for (size_t i = 1; i < steps.size(); ++i) out.push_back(-start - pn::fsum(steps.first(i)));
    out.push_back(-depth);
    return out;
}

std::vector<double> skin_levels(const SkinInput& in) {
    const double skin = in.skin;
    const double z = skin - in.depth;
    // Compared after num_value, so a skin too thin to change the converted depth is refused as
    // well.
    if (!std::isfinite(skin) || !(num_value(-in.depth) < num_value(z) && num_value(z) < 0))
        throw UserError("Задайте шкурку больше нуля и меньше глубины реза " + pn::fmt_g(in.depth) + " мм.");
    // What stays under the skin level must be sheet: thickness 10, depth 10.5 and skin 0.5 leave 0
    // and are refused.
    if (in.thickness + num_value(z) <= 1e-9)
        throw UserError("Шкурка " + pn::fmt_g(skin) + " мм не удержит деталь. При толщине листа " +
                        pn::fmt_g(in.thickness) + " мм и глубине реза " + pn::fmt_g(in.depth) +
                        " мм задайте шкурку больше " + pn::fmt_g(in.depth - in.thickness) + " мм.");
    if (in.steps.empty()) return pass_levels(-z, in.passes, {}, 0.0);
    // Checked against the full depth, since the manual thicknesses add up to that; the final level
    // is then replaced by the skin level. Steps 4, 4, 2 with skin 0.5 give -4, -8, -9.5.
    std::vector<double> levels = pass_levels(in.depth, in.passes, in.steps, 0.0);
    levels.pop_back();
    if (!levels.empty()) {
        const double last = levels.back();
        if (num_value(last) < num_value(z))
            throw UserError("Проход " + std::to_string(levels.size()) + " до Z" + pn::fmt_g(last) +
                            " мм глубже шкурки на Z" + pn::fmt_g(z) +
                            " мм. Уменьшите толщину шкурки или измените толщины проходов.");
        // With skin 2 the pass at -8 already ends on the skin level, and adding z would repeat it.
        if (num(last) == num(z)) return levels;
    }
    levels.push_back(z);
    return levels;
}

}  // namespace brenmil::toolpath
