#include "webapp/http/body_budget.hpp"

#include <algorithm>
#include <utility>

namespace qv::http {

BodyBudget::Hold::Hold(Hold&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)),
      address_(std::move(other.address_)),
      bytes_(std::exchange(other.bytes_, 0)) {}

BodyBudget::Hold& BodyBudget::Hold::operator=(Hold&& other) noexcept {
  if (this != &other) {
    release();
    budget_ = std::exchange(other.budget_, nullptr);
    address_ = std::move(other.address_);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

bool BodyBudget::Hold::growTo(std::size_t bytes) {
  if (budget_ == nullptr || bytes <= bytes_) return true;
  const std::size_t more = bytes - bytes_;
  if (more > budget_->total_ - budget_->held_) return false;
  std::size_t& byAddress = budget_->byAddress_[address_];
  if (more > budget_->share() - std::min(byAddress, budget_->share())) {
    if (byAddress == 0) budget_->byAddress_.erase(address_);
    return false;
  }
  budget_->held_ += more;
  byAddress += more;
  bytes_ = bytes;
  return true;
}

void BodyBudget::Hold::release() {
  if (budget_ == nullptr || bytes_ == 0) return;
  budget_->held_ -= bytes_;
  const auto it = budget_->byAddress_.find(address_);
  if (it != budget_->byAddress_.end() && (it->second -= bytes_) == 0) budget_->byAddress_.erase(it);
  bytes_ = 0;
}

std::size_t BodyBudget::heldBy(const std::string& address) const {
  const auto it = byAddress_.find(address);
  return it == byAddress_.end() ? 0 : it->second;
}

}  // namespace qv::http
