#include "webapp/http/body_budget.hpp"

#include <utility>

namespace qv::http {

BodyBudget::Hold::Hold(Hold&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

BodyBudget::Hold& BodyBudget::Hold::operator=(Hold&& other) noexcept {
  if (this != &other) {
    release();
    budget_ = std::exchange(other.budget_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

bool BodyBudget::Hold::growTo(std::size_t bytes) {
  if (budget_ == nullptr || bytes <= bytes_) return true;
  const std::size_t more = bytes - bytes_;
  if (more > budget_->total_ - budget_->held_) return false;
  budget_->held_ += more;
  bytes_ = bytes;
  return true;
}

void BodyBudget::Hold::release() {
  if (budget_ != nullptr) budget_->held_ -= bytes_;
  bytes_ = 0;
}

}  // namespace qv::http
