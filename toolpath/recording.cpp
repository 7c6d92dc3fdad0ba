#include "toolpath/recording.hpp"

#include <mutex>

namespace brenmil::toolpath {

namespace {

// The room of the moves of recordings that are gone, kept for the next ones
// of about their size: contours planned again after the cache was emptied
// fill memory the process already holds instead of fresh pages, which the
// system would have to hand out again. Small rooms are cheap to ask for;
// huge ones are not kept.
struct Pool {
    static constexpr std::size_t kRooms = 2;
    static constexpr std::size_t kMin = 4096, kMax = std::size_t{1} << 19;  // doubles
    std::mutex guard;
    std::vector<std::vector<double>> rooms;
    Pool() { rooms.reserve(kRooms); }
};

Pool& pool() {
    static Pool* p = new Pool;  // never destroyed: recordings may outlive it at exit
    return *p;
}

// Room for exactly n values, or a little more.
std::vector<double> room_for(std::size_t n) {
    Pool& p = pool();
    {
        std::lock_guard<std::mutex> lock(p.guard);
        for (auto it = p.rooms.begin(); it != p.rooms.end(); ++it)
            if (it->capacity() >= n && it->capacity() - n <= n / 8) {
                std::vector<double> out = std::move(*it);
                p.rooms.erase(it);
                return out;
            }
    }
    std::vector<double> out;
    out.reserve(n);
    return out;
}

}  // namespace

Recording::~Recording() {
    if (values_.capacity() < Pool::kMin || values_.capacity() > Pool::kMax) return;
    Pool& p = pool();
    std::lock_guard<std::mutex> lock(p.guard);
    if (p.rooms.size() == Pool::kRooms) p.rooms.erase(p.rooms.begin());
    values_.clear();
    p.rooms.push_back(std::move(values_));
}

std::size_t Recording::code_index(std::string_view code) {
    std::size_t ci = 0;
    while (ci < codes_.size() && codes_[ci] != code) ++ci;
    if (ci == codes_.size()) {
        if (ci == kMaxCodes) throw std::logic_error("too many move codes in one contour recording");
        codes_.emplace_back(code);
    }
    return ci;
}

void Recording::add(std::string_view code, Writer::Opt x, Writer::Opt y, Writer::Opt z, Writer::OptFeed f) {
    const std::size_t ci = code_index(code);
    uint8_t fl = static_cast<uint8_t>(ci << kCodeShift);
    auto word = [&](const Writer::Opt& v, uint8_t bit) {
        if (!v) return;
        fl = static_cast<uint8_t>(fl | bit);
        values_.push_back(*v);
    };
    word(x, kX);
    word(y, kY);
    word(z, kZ);
    if (f) {
        word(f->value, kF);
        if (f->whole) fl = static_cast<uint8_t>(fl | kWhole);
    }
    flags_.push_back(fl);
}

void Recording::clear() {
    flags_.clear();
    values_.clear();
    codes_.clear();
    g1_ = -1;
}

Recording Recording::exact_copy() const {
    Recording out;
    out.flags_.assign(flags_.begin(), flags_.end());
    out.values_ = room_for(values_.size());
    out.values_.assign(values_.begin(), values_.end());
    out.codes_.assign(codes_.begin(), codes_.end());
    out.g1_ = g1_;
    return out;
}

std::size_t Recording::heap_bytes() const {
    std::size_t n = flags_.capacity() + values_.capacity() * sizeof(double) + codes_.capacity() * sizeof(std::string);
    for (const std::string& c : codes_)
        if (c.capacity() > 15) n += c.capacity() + 1;
    return n;
}

void Recording::replay(Writer& w) const {
    const double* v = values_.data();
    constexpr uint8_t kAll = kX | kY | kZ | kF;
    for (uint8_t fl : flags_) {
        const std::string_view code = codes_[fl >> kCodeShift];
        // Most moves carry all four words.
        if ((fl & kAll) == kAll) {
            w.move(code, v[0], v[1], v[2], Feed::of(v[3], (fl & kWhole) != 0));
            v += 4;
            continue;
        }
        Writer::Opt x, y, z;
        Writer::OptFeed f;
        if (fl & kX) x = *v++;
        if (fl & kY) y = *v++;
        if (fl & kZ) z = *v++;
        if (fl & kF) f = Feed::of(*v++, (fl & kWhole) != 0);
        w.move(code, x, y, z, f);
    }
}

}  // namespace brenmil::toolpath
