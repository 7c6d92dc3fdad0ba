// An extension module whose load fails with the error that stopped it.
//
// nanobind's own module macro turns any error of the module's body into an
// ImportError that only carries it as its cause; a module that imports its
// configuration at load must instead fail with that error itself (a missing
// configuration name is the AttributeError of that name). Apart from the
// catch, this is the same module definition as nanobind's.
#pragma once

#include <nanobind/nanobind.h>

#if NB_VERSION_MAJOR != 3
#error "BRENMIL_MODULE follows nanobind 3's module definition; check it against this version"
#endif

#define BRENMIL_MODULE_IMPL(name, variable)                                                          \
    static void brenmil_##name##_body(nanobind::module_);                                            \
    static int brenmil_##name##_exec(PyObject* m) {                                                  \
        nanobind::detail::internals = NB_CALL(nb_module_init)(NB_DOMAIN_STR, m);                     \
        if (!nanobind::detail::internals) return -1;                                                 \
        try {                                                                                        \
            brenmil_##name##_body(nanobind::borrow<nanobind::module_>(m));                           \
            return 0;                                                                                \
        } catch (nanobind::python_error & e) {                                                       \
            e.restore();                                                                             \
        } catch (const std::exception& e) {                                                          \
            PyErr_SetString(PyExc_ImportError, e.what());                                            \
        }                                                                                            \
        return -1;                                                                                   \
    }                                                                                                \
    static PyObject* brenmil_##name##_def = nullptr;                                                 \
    extern "C" [[maybe_unused]] NB_EXPORT PyObject* PyInit_##name(void);                             \
    extern "C" PyObject* PyInit_##name(void) {                                                       \
        nanobind::detail::init_singletons();                                                         \
        if (!nanobind::detail::nb_backend_init(#name)) return nullptr;                               \
        if (!brenmil_##name##_def)                                                                   \
            brenmil_##name##_def =                                                                   \
                NB_CALL(module_new)(#name, nullptr, (void*)brenmil_##name##_exec, NB_ABI_MINOR_TAG); \
        return brenmil_##name##_def;                                                                 \
    }                                                                                                \
    void brenmil_##name##_body(nanobind::module_ variable)

#define BRENMIL_MODULE(name, variable) BRENMIL_MODULE_IMPL(name, variable)
