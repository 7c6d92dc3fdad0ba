// The pocket record and the message about areas a pocket's cutter cannot
// reach: standard Python records, made the way the toolpath records are.
#include "common/py/py.hpp"
#include "pocket/py/bindings.hpp"

namespace brenmil::pocket::bind {

using brenmil::py::Field;

// Must run after the module has stored its configuration handle, because two of the defaults come
// from the configuration.
void define_records(nb::module_& m) {
    constexpr const char* kModule = "brenmil.pocket";
    m.attr("PocketRemainder") = py::message_type(
        "PocketRemainder", "Ошибка проверки реза. Вставку STL можно построить по фактически снятой части.", kModule);

    // A field with a ready default: the object is made while the class is being built, not per
    // record, so pass only values that cannot be changed in place, such as strings, numbers or
    // tuples.
    auto F = [](const char* name, const char* type, nb::object v) {
        return Field{name, type, Field::Value, std::move(v)};
    };
    // Lists get their own kind and carry no value: one list object shared as a default would let
    // an append to one record show up in the others.
    auto L = [](const char* name) { return Field{name, "list", Field::FreshList}; };
    auto I0 = [] { return nb::object(nb::int_(0)); };
    // Zero can stand for "not given": depth_levels, handed a pass depth of 0.0, finds it not
    // positive and takes its pass_default instead.
    auto D0 = [] { return nb::object(nb::float_(0.0)); };
    // The configuration defaults are read now, once: the cutter, then the
    // arc tolerance.
    nb::object tool_d = cfg("TOOL_D");
    nb::object tol = cfg("POCKET_TOL");
    nb::dict ns;
    // Region and depth have no default and so come first, as Python records require; a new field
    // with a default belongs at the end, so that positional arguments keep their meaning. The
    // default strategy "rings" is a name strategy_label knows.
    m.attr("Pocket") = py::make_record("Pocket",
                                       {
                                           Field{"region", "object"},
                                           Field{"depth", "float"},
                                           F("tool", "str", nb::str("")),
                                           F("tool_d", "float", tool_d),
                                           F("feed", "int", I0()),
                                           L("uids"),
                                           F("start", "float", D0()),
                                           F("allow", "float", D0()),
                                           F("tol", "float", tol),
                                           F("f_wall", "int", I0()),
                                           F("f_island", "int", I0()),
                                           F("plunge", "int", I0()),
                                           F("stepdown", "float", D0()),
                                           F("stepover", "float", D0()),
                                           F("strategy", "str", nb::str("rings")),
                                           F("angle", "float", D0()),
                                           L("priorities"),
                                           F("size_adjust", "float", D0()),
                                           F("pass_count", "int", I0()),
                                           F("pass_steps", "tuple", nb::tuple()),
                                       },
                                       ns, kModule);
}

}  // namespace brenmil::pocket::bind
