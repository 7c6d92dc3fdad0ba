// Reading the host's sheet record: attributes it may lack, and the contours
// the user wants cut as drawn, known by identity.
#pragma once

#include <nanobind/nanobind.h>

#include <unordered_set>
#include <vector>

namespace brenmil::py {

namespace nb = nanobind;

// An attribute that may be missing: its value, or an invalid object. Any
// other failure to read it passes through.
inline nb::object optional_attr(nb::handle obj, const char* name) {
    PyObject* v = PyObject_GetAttrString(obj.ptr(), name);
    if (v) return nb::steal(v);
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) nb::raise_python_error();
    PyErr_Clear();
    return nb::object();
}

// The members of `sheet.forced` by identity; a sheet without the attribute,
// or with None there, has none.
class ForcedContours {
public:
    explicit ForcedContours(nb::handle sheet) {
        nb::object list = optional_attr(sheet, "forced");
        if (!list.is_valid() || list.is_none()) return;
        for (nb::handle f : list) {
            held_.push_back(nb::borrow(f));  // a generated sequence owns nothing
            ids_.insert(f.ptr());
        }
    }
    // For each item of `items`, whether it is one of them.
    template <class Items>
    std::vector<bool> flags(const Items& items) const {
        std::vector<bool> out;
        for (nb::handle o : items) out.push_back(ids_.count(o.ptr()) != 0);
        return out;
    }

private:
    std::vector<nb::object> held_;
    std::unordered_set<PyObject*> ids_;
};

}  // namespace brenmil::py
