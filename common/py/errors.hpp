// The C++ library's own failures as the interpreter reports them, for every
// extension module alike.
#pragma once

#include <nanobind/nanobind.h>

#include <exception>
#include <new>
#include <stdexcept>

#include "common/errors.hpp"

namespace brenmil::py {

namespace nb = nanobind;

// Memory that cannot be had, or a size that no container can hold, is the
// MemoryError Python raises for the same request, without the library's own
// text ("std::bad_alloc", "vector::reserve"); a division by zero the core
// refuses is Python's ZeroDivisionError. Sets it and returns true, or
// returns false for any other exception.
inline bool set_library_error(const std::exception_ptr& p) {
    try {
        std::rethrow_exception(p);
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
        return true;
    } catch (const std::length_error&) {
        PyErr_NoMemory();
        return true;
    } catch (const ZeroDivision& e) {
        PyErr_SetString(PyExc_ZeroDivisionError, e.what());
        return true;
    } catch (...) {
        return false;
    }
}

// The same for the functions nanobind binds; called once while a module loads.
inline void register_library_errors() {
    nb::register_exception_translator([](const std::exception_ptr& p, void*) {
        if (!set_library_error(p)) std::rethrow_exception(p);
    });
}

}  // namespace brenmil::py
