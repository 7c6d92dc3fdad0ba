#include "toolpath/loop_cache.hpp"

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <mutex>
#include <string_view>

namespace brenmil::toolpath {

namespace {

uint64_t bits(double v) {
    if (v == 0.0) v = 0.0;
    if (std::isnan(v)) v = std::numeric_limits<double>::quiet_NaN();
    return std::bit_cast<uint64_t>(v);
}

// One multiply per value while the numbers stream in; the splitmix64
// finaliser spreads the bits once at the end.
uint64_t mix(uint64_t h, uint64_t v) { return (h ^ v) * 0x100000001b3ULL + 0x9e3779b97f4a7c15ULL; }

uint64_t finish(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// One copy of each job text that live keys hold (the table keeps its own
// copy of each text, and forgets the texts no key holds now and then).
std::shared_ptr<const std::string> shared_text(const std::string& text) {
    static std::mutex guard;
    static std::unordered_map<std::string, std::weak_ptr<const std::string>> texts;
    std::lock_guard<std::mutex> lock(guard);
    auto it = texts.find(text);
    if (it != texts.end())
        if (auto live = it->second.lock()) return live;
    if (texts.size() > 64) std::erase_if(texts, [](const auto& e) { return e.second.expired(); });
    auto out = std::make_shared<const std::string>(text);
    texts.insert_or_assign(text, out);
    return out;
}

}  // namespace

LoopKey::LoopKey(const Args& a, const Job& job) : job_(shared_text(a.job_text)) {
    ring_.reserve(2 * a.pts.size());
    for (const Point& p : a.pts) {
        ring_.push_back(bits(p.x));
        ring_.push_back(bits(p.y));
    }
    if (a.mode) {
        present_ |= kMode;
        mode_ = *a.mode;
    }
    if (a.slow_end) present_ |= kSlowEnd;
    if (a.lead) {
        present_ |= kLead;
        nums_.push_back(bits(a.lead->x));
        nums_.push_back(bits(a.lead->y));
    }
    nums_.push_back(bits(a.z_top));
    if (a.base) {
        present_ |= kBase;
        nums_.push_back(bits(*a.base));
    }
    // The configuration as the planner would read it now; a value that
    // cannot be read is marked so (the planner fails on it where it needs it).
    const std::function<double()> config[kConfig] = {
        [&] { return zs(job).value(); },
        [&] { return depth(job).value(); },
        [&] { return tab_h(job).value(); },
        [&] {
            if (!job.config) throw std::logic_error("a job without its configuration");
            return job.config->value(Cfg::SMALL_WINDOW).value();
        },
    };
    for (std::size_t i = 0; i < kConfig; ++i) {
        double v = 0.0;
        try {
            v = config[i]();
            config_read_ = static_cast<uint16_t>(config_read_ | (1u << i));
        } catch (...) {}
        nums_.push_back(bits(v));
    }
    if (a.levels) {
        present_ |= kLevels;
        n_levels_ = static_cast<uint32_t>(a.levels->size());
        for (double v : *a.levels) nums_.push_back(bits(v));
    }
    if (a.tabs) {
        present_ |= kTabs;
        for (double v : *a.tabs) nums_.push_back(bits(v));
    }

    uint64_t h = mix(present_, config_read_);
    h = mix(h, n_levels_);
    for (uint64_t v : ring_) h = mix(h, v);
    for (uint64_t v : nums_) h = mix(h, v);
    h = mix(h, std::hash<std::string_view>{}(*job_));
    h = mix(h, std::hash<std::string_view>{}(mode_));
    hash_ = static_cast<std::size_t>(finish(h));
}

bool operator==(const LoopKey& a, const LoopKey& b) {
    return a.hash_ == b.hash_ && a.present_ == b.present_ && a.config_read_ == b.config_read_ &&
           a.n_levels_ == b.n_levels_ && a.ring_ == b.ring_ && a.nums_ == b.nums_ && a.mode_ == b.mode_ &&
           (a.job_ == b.job_ || *a.job_ == *b.job_);
}

std::size_t LoopKey::heap_bytes() const {
    auto str = [](const std::string& s) { return s.capacity() > 15 ? s.capacity() + 1 : 0; };
    const std::size_t sharing = static_cast<std::size_t>(job_.use_count());
    return (ring_.capacity() + nums_.capacity()) * sizeof(uint64_t) + (str(*job_) + 48) / sharing + str(mode_);
}

std::shared_ptr<const Recording> MemoryLoopCache::find(const LoopKey& key) {
    auto it = map_.find(key);
    return it == map_.end() ? nullptr : it->second;
}

std::shared_ptr<const Recording> MemoryLoopCache::store(LoopKey key, Recording rec) {
    if (map_.size() > kLimit) map_.clear();
    auto ptr = std::make_shared<const Recording>(std::move(rec));
    map_.insert_or_assign(std::move(key), ptr);
    return ptr;
}

void cut_loop(LoopCache& cache, Writer& w, std::span<const Point> pts, const Job& job, LoopKey key,
              const CutOptions& opt) {
    std::shared_ptr<const Recording> rec = cache.find(key);
    if (!rec) {
        // Planned into a buffer that keeps its room from one contour to the
        // next, then stored at its exact size.
        static thread_local Recording scratch;
        scratch.clear();
        Recorder r(scratch);
        write_loop(r, pts, job, opt);
        Recording fresh = scratch.exact_copy();
        // One contour of a huge size does not keep its room for ever.
        if (scratch.heap_bytes() > (std::size_t{16} << 20)) scratch = Recording();
        rec = cache.store(std::move(key), std::move(fresh));
    }
    rec->replay(w);
}

}  // namespace brenmil::toolpath
