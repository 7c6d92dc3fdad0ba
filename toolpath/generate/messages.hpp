// Every text the driver gives the operator, in one place: its warnings and
// blocking messages (functions of the values they name), the reasons and
// words of its log records, the comment lines it writes into the program,
// and the names of its counters. The numbers are shown as the host shows
// them: lengths to one decimal, settings in their shortest form.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/point.hpp"

namespace brenmil::toolpath::gen::msg {

// -- Counters, in the order every program reports them ------------------------------

inline constexpr std::string_view screws = "саморезы";
inline constexpr std::string_view cut_outs = "вырезы";
inline constexpr std::string_view parts = "детали";
inline constexpr std::string_view skipped = "пропущено";
inline constexpr std::string_view slots = "пазы";
inline constexpr std::string_view lead_ins = "через отход";
inline constexpr std::string_view opening_counters[] = {screws, cut_outs, parts, skipped, slots, lead_ins};
// Counted only once a tab is placed.
inline constexpr std::string_view tabs = "мостики";

// -- What a contour is called ------------------------------------------------------------

inline constexpr const char* screw_hole = "отверстие под саморез";
inline constexpr const char* cut_out = "вырез";
inline constexpr const char* part = "деталь";

// -- Comment lines of the program ----------------------------------------------------------

inline constexpr const char* screws_head = "(1 Отверстия под саморезы)";
inline constexpr const char* screw_pause = "(ПАУЗА: прикрутить лист саморезами к жертвенному столу, потом Пуск)";
inline constexpr const char* cut_outs_only_head = "(2 Вырезы внутри)";
inline constexpr const char* loose_head = "(Вырезы вне деталей)";
inline constexpr const char* parts_head = "(2 Детали от мелких к крупным: пазы, ручки, отверстия, затем контур детали)";
inline constexpr const char* skin_head = "(Добивка шкурки по всем контурам)";

// -- Opening: the pass and the cutter, the depth, contours without area --------------------

std::string pass_beyond_reach(double pass, double reach);
std::string pass_beyond_known_tools(double pass);
// `label`: the short name of the cutter that cuts such a pass.
std::string pass_needs_tool(double pass, const std::string& label);
std::string depth_below_thickness(double depth, double thickness);
// `rule`: the depth the job would take by its own rule.
std::string depth_by_hand(double depth, double rule);
std::string contours_without_area(std::size_t count);

// -- Opening: settings no machine may run ---------------------------------------------

// The heights, named as the message names them.
inline constexpr const char* height_safe = "безопасная высота";
inline constexpr const char* height_screws = "высота над саморезами";
inline constexpr const char* height_park = "высота парковки";
std::string height_in_material(const char* what, double z);

// The feeds, named as the message names them.
inline constexpr const char* feed_plunge = "подача врезания";
inline constexpr const char* feed_cut = "подача резания";
inline constexpr const char* feed_hole = "подача отверстий";
inline constexpr const char* feed_part_outline = "подача по контурам деталей";
inline constexpr const char* feed_cut_out_outline = "подача по вырезам";
inline constexpr const char* feed_corner = "подача на углах";
inline constexpr const char* feed_small = "подача на коротких отрезках";
inline constexpr const char* feed_end = "подача на выходе";
inline constexpr const char* feed_slot = "подача пазов";
inline constexpr const char* feed_finish = "подача чистового прохода";
std::string feed_not_positive(const char* what, double feed);

std::string park_off_machine(Point park, double machine_x, double machine_y);

// -- One contour -----------------------------------------------------------------------

// `what` is what the contour is called, `at` its centroid.
std::string narrower_than_tool(const std::string& what, Point at, double tool_d);
std::string falls_apart(const std::string& what, Point at, std::size_t pieces);
std::string cut_as_drawn(const std::string& what, Point at, double wider_by);
std::string entry_near_corner(Point entry, double corner);
std::string tab_height_impossible(double tab_h, double depth, double thickness);
std::string manual_entry_moved(Point entry);
std::string entry_crosses_tab(Point at);
std::string tabs_do_not_fit(const std::string& what, Point at);
// `bridge`: the material left between the full-depth cuts round a tab.
std::string tabs_too_short(double tab_len, double cutter_width, double bridge);

// -- The sheet ----------------------------------------------------------------------------

std::string loose_cut_outs(std::size_t count, bool numbered);
inline constexpr const char* nothing_to_cut = "резать нечего: программа пустая";

// -- Log records of a planned ring -------------------------------------------------------

// How a contour is cut.
inline constexpr const char* mode_hole = "отверстие";
inline constexpr const char* mode_slot = "паз (медленно)";
inline constexpr const char* mode_contour = "контур";
// What is logged instead of the feed of a hole or a slot.
inline constexpr const char* feed_of_hole = "отверстие";
inline constexpr const char* feed_of_slot = "паз";
inline constexpr const char* counter_clockwise = "против часовой";
inline constexpr const char* clockwise = "по часовой";

// Why the entry lies where it does.
inline constexpr const char* entry_between_tabs = "вход между мостиками";
inline constexpr const char* entry_by_hand = "точка задана вручную";
inline constexpr const char* entry_straight_side = "единая точка на прямой стороне";
inline constexpr const char* entry_rigid =
    "жёсткое место: подальше от вырезанного, ближе к саморезу, на длинной прямой";
std::string entry_longest_edge(double edge_min);

// Where the lead-in goes, or why there is none.
inline constexpr const char* lead_off = "выключен";
inline constexpr const char* lead_off_blank = "выходит за заготовку: наклон по контуру";
inline constexpr const char* lead_into_cut_out = "в отход внутри выреза";
inline constexpr const char* lead_outside_part = "в отход снаружи детали";
inline constexpr const char* lead_no_room_in_cut_out = "не помещается в вырез: наклон по контуру";
inline constexpr const char* lead_hits_neighbour = "задевает соседнюю деталь: наклон по контуру";
inline constexpr const char* lead_round_hole = "круглое отверстие: спираль";

// A contour cut as drawn: drilled or along its middle line.
std::string as_drawn_mode(bool drilled);
inline constexpr const char* as_drawn_why = "контур уже фрезы, выбран рез как есть";

}  // namespace brenmil::toolpath::gen::msg
