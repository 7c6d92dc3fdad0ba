#include "common/geos.hpp"


namespace brenmil::geos {

Context::Context() : h_(GEOS_init_r()) {
    if (!h_) throw Error("GEOS: cannot create a context");
    GEOSContext_setErrorMessageHandler_r(h_, &Context::on_error, this);
}

Context::~Context() { GEOS_finish_r(h_); }

void Context::on_error(const char* msg, void* self) {
    static_cast<Context*>(self)->err_ = msg ? msg : "";
}

void Context::fail(const char* what) const {
    throw Error(err_.empty() ? std::string(what) : err_);
}

Geom::Geom(const Context& ctx, GEOSGeometry* g) : ctx_(&ctx), g_(g) {
    if (!g_) ctx.fail("GEOS operation failed");
}

void Geom::reset() {
    if (g_) GEOSGeom_destroy_r(ctx_->get(), g_);
    g_ = nullptr;
}

Geom from_wkb(const Context& ctx, std::span<const std::uint8_t> wkb) {
    GEOSWKBReader* r = GEOSWKBReader_create_r(ctx);
    if (!r) ctx.fail("GEOS: cannot create a WKB reader");
    GEOSGeometry* g = GEOSWKBReader_read_r(ctx, r, wkb.data(), wkb.size());
    GEOSWKBReader_destroy_r(ctx, r);
    return Geom(ctx, g);
}

std::vector<std::uint8_t> to_wkb(const Geom& g) {
    const Context& ctx = g.ctx();
    GEOSWKBWriter* w = GEOSWKBWriter_create_r(ctx);
    if (!w) ctx.fail("GEOS: cannot create a WKB writer");
    size_t n = 0;
    unsigned char* buf = GEOSWKBWriter_write_r(ctx, w, g.get(), &n);
    GEOSWKBWriter_destroy_r(ctx, w);
    if (!buf) ctx.fail("GEOS: cannot write WKB");
    std::vector<std::uint8_t> out(buf, buf + n);
    GEOSFree_r(ctx, buf);
    return out;
}

}  // namespace brenmil::geos
