/*
 * Builds the Russian texts the driver shows the operator: plain functions that turn numbers and
 * names into one finished string, with no shared state and no required order of calls. Whether a
 * condition holds is decided by the caller; the limits a text mentions are not checked here.
 * Coordinates pass through one helper, and lengths are shown either with a fixed number of
 * decimals or in general form. Since GenerateHost::blocked looks a message up by its text, wording
 * and rounding also decide which messages count as the same.
 */
#include "toolpath/generate/messages.hpp"

#include "common/pynum.hpp"

namespace brenmil::toolpath::gen::msg {

namespace {

using pynum::fmt_fixed;
using pynum::fmt_g;

std::string f1(double v) { return fmt_fixed(v, 1); }
// A point as "(x, y)". Appended piece by piece: GCC 12 warns wrongly of
// an overlapping copy when a literal is put before a temporary string.
std::string xy_text(Point p) {
    std::string s = "(";
    // One decimal for each coordinate: (12.34, 5) reads "(12.3, 5.0)", so points that differ by
    // less than the rounding can give equal texts.
    s += f1(p.x);
    s += ", ";
    s += f1(p.y);
    s += ")";
    return s;
}

}  // namespace

std::string pass_beyond_reach(double pass, double reach) {
    // The pass is rounded and the reach is not fixed to one decimal, so a pass of 22.04 against a
    // reach of 22 is shown as 22.0.
    return "проход " + f1(pass) + " мм длиннее рабочей части фрезы " + fmt_g(reach) + " мм: добавьте проходов";
}

std::string pass_beyond_known_tools(double pass) {
    return "проход " + f1(pass) + " мм длиннее рабочей части известных фрез, нужно больше проходов";
}

std::string pass_needs_tool(double pass, const std::string& label) {
    return "проход " + f1(pass) + " мм: нужна фреза " + label +
           " (4.17 режет до 17 мм за проход), или задайте --passes 2 и больше";
}

std::string depth_below_thickness(double depth, double thickness) {
    return "глубина реза " + fmt_g(depth) + " мм меньше толщины " + fmt_g(thickness) + " мм: детали не отрежутся";
}

std::string depth_by_hand(double depth, double rule) {
    return "глубина реза задана вручную: " + fmt_g(depth) + " мм (по правилу " + fmt_g(rule) + ")";
}

std::string contours_without_area(std::size_t count) {
    // The count stands last, before an abbreviation for "pieces", so no noun has to agree with the
    // number.
    return "пустые контуры без площади не режутся: " + std::to_string(count) + " шт.";
}

std::string height_in_material(const char* what, double z) {
    // `what` opens the sentence and must be made a std::string first, as two C strings cannot be
    // joined with +. The wording includes a height level with the surface.
    return std::string(what) + " " + fmt_g(z) + " мм не выше поверхности листа: холостые ходы пойдут по материалу";
}

std::string feed_not_positive(const char* what, double feed) {
    return std::string(what) + " " + fmt_g(feed) + " мм/мин: подача должна быть больше нуля";
}

std::string park_off_machine(Point park, double machine_x, double machine_y) {
    return "точка парковки " + xy_text(park) + " вне рабочего поля станка " + fmt_g(machine_x) + " x " +
           fmt_g(machine_y);
}

std::string narrower_than_tool(const std::string& what, Point at, double tool_d) {
    // The Russian adjective and participle are masculine singular, so `what` has to be a noun of
    // that form; the same holds for falls_apart.
    return what + " у " + xy_text(at) + " уже фрезы " + fmt_g(tool_d) + " мм, пропущен";
}

std::string falls_apart(const std::string& what, Point at, std::size_t pieces) {
    return what + " у " + xy_text(at) + " для фрезы распался на " + std::to_string(pieces) +
           " части, в узких местах останется материал";
}

std::string cut_as_drawn(const std::string& what, Point at, double wider_by) {
    // `wider_by` is the excess on one side, not the total: a slot 3 mm wide cut by a 4 mm tool
    // calls for 0.5.
    return what + " у " + xy_text(at) + " уже фрезы: режется как есть, шире чертежа примерно на " + f1(wider_by) +
           " мм с каждой стороны";
}

std::string entry_near_corner(Point entry, double corner) {
    return "точка входа у " + xy_text(entry) + " в " + f1(corner) +
           " мм от угла: врезание в углу даёт выщербину и может сорвать деталь, лучше середина прямой стороны";
}

std::string tab_height_impossible(double tab_h, double depth, double thickness) {
    return "Мостик высотой " + fmt_g(tab_h) + " мм при глубине реза " + fmt_g(depth) + " мм и толщине листа " +
           fmt_g(thickness) + " мм невозможен. Верх мостика должен быть выше низа листа и не выше поверхности.";
}

std::string manual_entry_moved(Point entry) {
    return "Ручной вход у " + xy_text(entry) + " перемещён, чтобы сохранить мостик.";
}

std::string entry_crosses_tab(Point at) {
    return "У детали " + xy_text(at) +
           " вход пересекает мостик. Разнесите точку входа и мостики или уменьшите их длину.";
}

std::string tabs_do_not_fit(const std::string& what, Point at) {
    return what + " у " + xy_text(at) + ": мостики не помещаются (короткий контур)";
}

std::string tabs_too_short(double tab_len, double cutter_width, double bridge) {
    const std::string head = "мостики длиной " + fmt_g(tab_len) + " мм при фрезе " + fmt_g(cutter_width) + " мм ";
    // Two decimals keep a thin bridge visible, as 0.04 would read 0.0 with one. Zero or a negative
    // value gets the wording for no material left, so no negative width is printed.
    return head +
           (bridge > 0.0 ? "оставляют лишь " + fmt_fixed(bridge, 2) + " мм материала"
                         : std::string("не оставляют материала")) +
           ": детали оторвутся, увеличьте длину мостика";
}

std::string loose_cut_outs(std::size_t count, bool numbered) {
    // With `numbered` set, the text leaves out the statement that these cut-outs are cut before
    // the parts.
    if (numbered) return std::to_string(count) + " вырезов не лежат ни в одной детали";
    return std::to_string(count) + " вырезов не лежат ни в одной детали, режутся до деталей";
}

std::string entry_longest_edge(double edge_min) {
    return "середина самой длинной прямой (не короче " + fmt_g(edge_min) + " мм)";
}

std::string as_drawn_mode(bool drilled) { return std::string("как есть: ") + (drilled ? "сверление" : "по осевой"); }

}  // namespace brenmil::toolpath::gen::msg
