#include "webapp/mock/tag_replay.hpp"

#include <fmt/format.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/errors.hpp"
#include "core/log.hpp"
#include "webapp/mock/photon_hdf5_reader.hpp"

namespace qv::mock {

namespace {
constexpr std::size_t kBlock = 1 << 16;              // entries read from the file at once
constexpr std::int64_t kPacedSpan = 10'000'000'000;  // virtual ps per paced delivery at speed 1
constexpr std::size_t kPacedTags = 4096;
using Clock = std::chrono::steady_clock;

std::size_t indexOf(int channel) { return static_cast<std::size_t>(channel + TagReplay::kChannels); }
}  // namespace

struct TagReplay::Job {
  std::int64_t id;
  std::string file;
  std::unique_ptr<PhotonHdf5Reader> reader;
  std::int64_t begin, duration;
};

// One file's replay: reads blocks, turns them into tags on the virtual time line, applies dead
// times and delays, keeps them in time order and hands them on.
class TagReplay::Player {
 public:
  Player(TagReplay& owner, Job& job, std::int64_t start) : owner_(owner), job_(job), start_(start) {}

  void play() {
    const PhotonHdf5Reader& reader = *job_.reader;
    if (reader.size() == 0) return finish(start_);
    const double factor = reader.unitSeconds() * 1e12;
    const auto whole = static_cast<std::int64_t>(std::llround(factor));
    exact_ = whole > 0 && std::abs(factor - static_cast<double>(whole)) < 1e-9 * factor;
    whole_ = whole;
    factor_ = factor;
    std::vector<std::int64_t> stamps(kBlock);
    std::vector<int> detectors(kBlock);
    for (std::uint64_t from = 0; from < reader.size() && !ended_; from += kBlock) {
      if (owner_.stopping()) return;
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, reader.size() - from));
      reader.read(from, n, stamps.data(), detectors.data());
      if (from == 0) first_ = toPs(stamps[0]);
      takeBlock(stamps.data(), detectors.data(), n);
      if (!hand(lastInput_ + minDelay_)) return;
    }
    // The file's end or begin + duration, whichever comes first.
    const std::int64_t end = start_ + (ended_ ? job_.duration : lastRelative_);
    if (hand(std::numeric_limits<std::int64_t>::max())) finish(std::max(end, lastOut_));
  }

 private:
  std::int64_t toPs(std::int64_t stamp) const {
    std::int64_t ps = 0;
    if (exact_ ? __builtin_mul_overflow(stamp, whole_, &ps)
               : std::abs(static_cast<double>(stamp) * factor_) > 9e18)
      throw Error(fmt::format("{}: a timestamp lies beyond the range of picoseconds", job_.file));
    return exact_ ? ps : std::llround(static_cast<double>(stamp) * factor_);
  }

  void takeBlock(const std::int64_t* stamps, const int* detectors, std::size_t n) {
    std::int64_t delay[2 * kChannels + 1], dead[2 * kChannels + 1];
    minDelay_ = std::numeric_limits<std::int64_t>::max();
    bool same = true;
    for (std::size_t c = 0; c < std::size(delay); ++c) {
      delay[c] = owner_.delay_[c];
      dead[c] = owner_.deadtime_[c];
    }
    for (std::size_t c = 0; c < std::size(delay); ++c) {
      if (c == indexOf(0)) continue;
      minDelay_ = std::min(minDelay_, delay[c]);
      same = same && delay[c] == delay[indexOf(1)];
    }
    for (std::size_t i = 0; i < n; ++i) {
      const std::int64_t ps = toPs(stamps[i]);
      if (ps < previous_) throw Error(fmt::format("{}: the timestamps go back in time", job_.file));
      previous_ = ps;
      const std::int64_t relative = ps - first_ - job_.begin;
      if (relative < 0) continue;
      if (job_.duration >= 0 && relative >= job_.duration) {
        ended_ = true;
        break;
      }
      lastRelative_ = relative;
      lastInput_ = start_ + relative;
      const int channel = detectors[i] + 1;
      if (channel < 1 || channel > kChannels) continue;  // a detector without a channel
      std::int64_t& last = lastTag_[indexOf(channel)];
      if (last != kNone && relative - last < dead[indexOf(channel)]) continue;
      last = relative;
      pending_.push_back({start_ + relative + delay[indexOf(channel)], channel});
    }
    // Different delays put the channels out of step: order them again (ties keep the file's order).
    if (!same)
      std::stable_sort(pending_.begin(), pending_.end(),
                       [](const Tag& a, const Tag& b) { return a.time < b.time; });
  }

  // Hands on the pending tags up to `safe` (no later tag can come before it); false when stopped.
  bool hand(std::int64_t safe) {
    const auto last = std::upper_bound(pending_.begin(), pending_.end(), safe,
                                       [](std::int64_t t, const Tag& tag) { return t < tag.time; });
    const std::span<const Tag> ready(pending_.data(), static_cast<std::size_t>(last - pending_.begin()));
    // No later tag comes before `safe`: measurements may close bins and windows up to it.
    const bool final = safe == std::numeric_limits<std::int64_t>::max();
    const std::int64_t now =
        std::max(lastOut_, final ? (ready.empty() ? lastOut_ : ready.back().time) : safe);
    if (!deliverPaced(ready, now)) return false;
    pending_.erase(pending_.begin(), last);
    return true;
  }

  bool deliverPaced(std::span<const Tag> tags, std::int64_t now) {
    if (owner_.speed() <= 0) {
      owner_.deliver(tags, now);
      lastOut_ = now;
      return true;
    }
    // Small steps at a time, so measurements read between them move smoothly.
    while (!tags.empty()) {
      const std::int64_t span = static_cast<std::int64_t>(static_cast<double>(kPacedSpan) * owner_.speed());
      std::size_t n = 1;
      while (n < tags.size() && n < kPacedTags && tags[n].time < tags[0].time + span) ++n;
      const std::int64_t at = n == tags.size() ? now : tags[n - 1].time;
      if (!waitFor(at)) return false;
      owner_.deliver(tags.first(n), at);
      lastOut_ = at;
      tags = tags.subspan(n);
    }
    if (now > lastOut_ && !waitFor(now)) return false;
    owner_.deliver({}, now);
    lastOut_ = now;
    return true;
  }

  void finish(std::int64_t end) {
    if (end > lastOut_ && owner_.speed() > 0 && !waitFor(end)) return;
    owner_.deliver({}, std::max(end, lastOut_));
  }

  // Waits until the wall clock reaches virtual time `at` at the current speed; false when stopped.
  // The reference point moves on a speed change, and after falling behind by more than a second
  // (a slow machine does not then rush to catch up).
  bool waitFor(std::int64_t at) {
    const double speed = owner_.speed();
    if (speed <= 0) return !owner_.stopping();
    const Clock::time_point wall = Clock::now();
    if (speed != pacedSpeed_ || pacedWall_ + std::chrono::seconds(1) < wall) {
      pacedSpeed_ = speed;
      pacedWall_ = wall;
      pacedVirtual_ = lastOut_;
    }
    // At most an hour per step: a vanishing speed must not overflow the clock.
    const double ns = std::min(static_cast<double>(at - pacedVirtual_) / 1000.0 / speed, 3.6e12);
    const Clock::time_point due = pacedWall_ + std::chrono::nanoseconds(static_cast<std::int64_t>(ns));
    pacedWall_ = due;
    pacedVirtual_ = at;
    return owner_.waitUntil(due);
  }

  static constexpr std::int64_t kNone = std::numeric_limits<std::int64_t>::min();
  TagReplay& owner_;
  Job& job_;
  const std::int64_t start_;
  bool exact_ = true, ended_ = false;
  std::int64_t whole_ = 1;
  double factor_ = 1;
  std::int64_t first_ = 0, previous_ = std::numeric_limits<std::int64_t>::min();
  std::int64_t lastRelative_ = 0, lastInput_ = 0, lastOut_ = 0, minDelay_ = 0;
  std::int64_t lastTag_[2 * kChannels + 1] = {kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone,
                                              kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone};
  std::vector<Tag> pending_;
  double pacedSpeed_ = 0;
  Clock::time_point pacedWall_;
  std::int64_t pacedVirtual_ = 0;
};

TagReplay::TagReplay() : thread_([this] { run(); }) {}

TagReplay::~TagReplay() {
  stop();
  {
    const std::lock_guard guard(mutex_);
    ending_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void TagReplay::attach(TagMeasurement& m) {
  const std::lock_guard guard(mutex_);
  m.clear(now_);
  measurements_.push_back(&m);
}

void TagReplay::detach(TagMeasurement& m) {
  const std::lock_guard guard(mutex_);
  std::erase(measurements_, &m);
}

void TagReplay::setDelay(int channel, std::int64_t ps) {
  if (channel == 0 || channel < -kChannels || channel > kChannels)
    throw ValueError(fmt::format("Channel {} was not found!!", channel));
  delay_[indexOf(channel)] = ps;
}

void TagReplay::setDeadtime(int channel, std::int64_t ps) {
  if (channel == 0 || channel < -kChannels || channel > kChannels)
    throw ValueError(fmt::format("Channel {} was not found!!", channel));
  if (ps < 0) throw ValueError(fmt::format("Invalid dead time: {}", ps));
  deadtime_[indexOf(channel)] = ps;
}

std::int64_t TagReplay::replay(const std::filesystem::path& file, std::int64_t begin, std::int64_t duration,
                               bool queue) {
  if (begin < 0) throw ValueError(fmt::format("Invalid replay begin: {}", begin));
  auto job =
      std::make_unique<Job>(Job{0, file.string(), std::make_unique<PhotonHdf5Reader>(file), begin, duration});
  if (!queue) stop();
  const std::lock_guard guard(mutex_);
  job->id = ++lastId_;
  queue_.push_back(std::move(job));
  wake_.notify_all();
  return lastId_;
}

void TagReplay::stop() {
  std::unique_lock lock(mutex_);
  queue_.clear();
  abort_ = true;
  wake_.notify_all();
  done_.wait(lock, [this] { return !playing_; });
  abort_ = false;
  finished_ = lastId_;
  done_.notify_all();
}

void TagReplay::reset() {
  stop();
  const std::lock_guard guard(mutex_);
  now_ = 0;
  for (TagMeasurement* m : measurements_) m->clear(0);
}

bool TagReplay::waitForCompletion(std::int64_t id, std::int64_t timeoutMs) {
  std::unique_lock lock(mutex_);
  if (id < 0 || id > lastId_) throw ValueError(fmt::format("No replay with id {}", id));
  const std::int64_t target = id == 0 ? lastId_ : id;
  const auto over = [this, target] { return finished_ >= target; };
  // A time-out beyond a year is none: the clock's arithmetic must not overflow.
  if (timeoutMs < 0 || timeoutMs > 365LL * 24 * 3600 * 1000) {
    done_.wait(lock, over);
    return true;
  }
  return done_.wait_for(lock, std::chrono::milliseconds(timeoutMs), over);
}

std::vector<std::string> TagReplay::queued() const {
  const std::lock_guard guard(mutex_);
  std::vector<std::string> out;
  if (playing_) out.push_back(playingFile_);
  for (const auto& job : queue_) out.push_back(job->file);
  return out;
}

std::string TagReplay::lastError() const {
  const std::lock_guard guard(mutex_);
  return lastError_;
}

void TagReplay::run() {
  // Background work: where cores are scarce the server's loop goes first (a nice value for this
  // thread alone; failing that it runs at the process's priority).
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return ending_ || !queue_.empty(); });
    if (ending_) return;
    std::unique_ptr<Job> job = std::move(queue_.front());
    queue_.pop_front();
    playing_ = true;
    playingFile_ = job->file;
    const std::int64_t start = now_;
    lock.unlock();
    std::string error;
    try {
      Player(*this, *job, start).play();
    } catch (const std::exception& e) {
      error = e.what();
      logger("QuolvarMock")->error("The replay of {} ended early: {}", job->file, error);
    }
    const std::int64_t id = job->id;
    job.reset();  // closes the file
    lock.lock();
    playing_ = false;
    lastError_ = error;
    finished_ = std::max(finished_, id);
    done_.notify_all();
  }
}

void TagReplay::deliver(std::span<const Tag> tags, std::int64_t now) {
  const std::lock_guard guard(mutex_);
  for (TagMeasurement* m : measurements_) m->feed(tags, now);
  now_ = std::max(now_, now);
}

bool TagReplay::waitUntil(std::chrono::steady_clock::time_point due) {
  std::unique_lock lock(mutex_);
  wake_.wait_until(lock, due, [this] { return abort_.load() || ending_; });
  return !abort_ && !ending_;
}

}  // namespace qv::mock
