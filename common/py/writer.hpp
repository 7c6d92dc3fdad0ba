// The program writer as the core sees it: the C++ TapWriter itself when the
// caller passed one (no Python call per move), otherwise any Python object
// with the writer's methods, called through Python. Every module that writes
// shares these types, so a writer made by one is written into by another.
#pragma once

#include <nanobind/nanobind.h>

#include <optional>
#include <string_view>

#include "common/py/py.hpp"
#include "common/py/text.hpp"
#include "common/writer.hpp"
#include "tapwriter/tapwriter.hpp"

namespace brenmil::py {

namespace nb = nanobind;

// TapWriter as Python holds it: the writer and the one view of its lines
// that every read of `lines` returns, made on the first read.
struct BoundTapWriter final : TapWriter {
    nb::object lines_view;
};

// Each call takes the interpreter lock: the core may write while it has let
// the lock go.
class PyWriter final : public Writer {
public:
    explicit PyWriter(nb::handle w) : w_(nb::borrow(w)) {}

    void move(std::string_view code, Opt x, Opt y, Opt z, OptFeed f) override {
        nb::gil_scoped_acquire gil;
        nb::dict kw;
        if (x) kw["x"] = *x;
        if (y) kw["y"] = *y;
        if (z) kw["z"] = *z;
        if (f) kw["f"] = feed(*f);
        w_.attr("move")(str_of(code), **kw);
    }
    void raw(std::string_view text) override {
        nb::gil_scoped_acquire gil;
        w_.attr("raw")(str_of(text));
    }
    void reset_modal() override {
        nb::gil_scoped_acquire gil;
        w_.attr("reset_modal")();
    }
    void reset_modal(double z_now) override {
        nb::gil_scoped_acquire gil;
        w_.attr("reset_modal")(nb::arg("z") = z_now);
    }
    Opt x() const override { return axis("x"); }
    Opt y() const override { return axis("y"); }
    Opt z() const override { return axis("z"); }
    void set_z(Opt z) override {
        nb::gil_scoped_acquire gil;
        if (z) nb::setattr(w_, "z", nb::float_(*z));
        else nb::setattr(w_, "z", nb::none());
    }
    std::size_t line_count() const override {
        nb::gil_scoped_acquire gil;
        return nb::len(nb::object(w_.attr("lines")));
    }

    // A feed reaches a Python writer in its own kind: an int when it is
    // whole, a float otherwise (a caller's 1800.0 stays 1800.0).
    static nb::object feed(Feed f) {
        if (f.whole) {
            PyObject* r = PyLong_FromDouble(f.value);
            if (!r) nb::raise_python_error();
            return nb::steal(r);
        }
        return nb::float_(f.value);
    }

private:
    Opt axis(const char* name) const {
        nb::gil_scoped_acquire gil;
        nb::object v = w_.attr(name);
        if (v.is_none()) return std::nullopt;
        return to_double(v);
    }
    nb::object w_;
};

// Holds whichever writer `w` is for the duration of one call.
class WriterRef {
public:
    explicit WriterRef(nb::handle w) {
        // Only a TapWriter itself: a subclass may override what it writes.
        BoundTapWriter* tw = nullptr;
        if (Py_TYPE(w.ptr()) == reinterpret_cast<PyTypeObject*>(nb::type<BoundTapWriter>().ptr()) &&
            nb::try_cast<BoundTapWriter*>(w, tw) && tw)
            ptr_ = tw;
        else ptr_ = &py_.emplace(w);
    }
    Writer& operator*() const { return *ptr_; }
    Writer* operator->() const { return ptr_; }
    bool direct() const { return !py_.has_value(); }

private:
    std::optional<PyWriter> py_;
    Writer* ptr_ = nullptr;
};

}  // namespace brenmil::py
