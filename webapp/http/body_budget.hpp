#pragma once
// The bytes held for request bodies still arriving, across all connections, kept under a total:
// clients that each send most of a large body and then stall must not add up to all the memory.
// Used on the event loop only.
#include <cstddef>

namespace qv::http {

class BodyBudget {
 public:
  explicit BodyBudget(std::size_t total) : total_(total) {}
  BodyBudget(const BodyBudget&) = delete;
  BodyBudget& operator=(const BodyBudget&) = delete;

  // One body's share, given back when it is released or dropped.
  class Hold {
   public:
    Hold() = default;
    explicit Hold(BodyBudget& budget) : budget_(&budget) {}
    Hold(Hold&& other) noexcept;
    Hold& operator=(Hold&& other) noexcept;
    ~Hold() { release(); }

    // Raises the share to `bytes` (a share never shrinks while held); false, and the share
    // unchanged, when that would take the budget past its total.
    bool growTo(std::size_t bytes);
    void release();
    std::size_t bytes() const { return bytes_; }

   private:
    BodyBudget* budget_ = nullptr;
    std::size_t bytes_ = 0;
  };

  std::size_t total() const { return total_; }
  std::size_t held() const { return held_; }

 private:
  std::size_t total_;
  std::size_t held_ = 0;
};

}  // namespace qv::http
