#pragma once
// The bytes held for request bodies still arriving, across all connections, kept under a total:
// clients that each send most of a large body and then stall must not add up to all the memory.
// A body is charged what has arrived of it, never what it declares, and the bodies of one client
// address hold at most a share of the total, so that one client cannot lock out the others.
// Used on the event loop only.
#include <cstddef>
#include <string>
#include <unordered_map>

namespace qv::http {

class BodyBudget {
 public:
  // What one address may hold: a quarter of the total.
  static constexpr std::size_t kShareDivisor = 4;

  explicit BodyBudget(std::size_t total) : total_(total) {}
  BodyBudget(const BodyBudget&) = delete;
  BodyBudget& operator=(const BodyBudget&) = delete;

  // One body's share, given back when it is released or dropped.
  class Hold {
   public:
    Hold() = default;
    Hold(BodyBudget& budget, std::string address) : budget_(&budget), address_(std::move(address)) {}
    Hold(Hold&& other) noexcept;
    Hold& operator=(Hold&& other) noexcept;
    ~Hold() { release(); }

    // Raises the share to `bytes` (a share never shrinks while held); false, and the share
    // unchanged, when that would take the budget past its total or the address past its share.
    bool growTo(std::size_t bytes);
    void release();
    std::size_t bytes() const { return bytes_; }

   private:
    BodyBudget* budget_ = nullptr;
    std::string address_;
    std::size_t bytes_ = 0;
  };

  std::size_t total() const { return total_; }
  std::size_t held() const { return held_; }
  std::size_t share() const { return total_ / kShareDivisor; }
  std::size_t heldBy(const std::string& address) const;

 private:
  std::size_t total_;
  std::size_t held_ = 0;
  std::unordered_map<std::string, std::size_t> byAddress_;  // addresses that hold something
};

}  // namespace qv::http
