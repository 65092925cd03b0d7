#pragma once
// What the server's one loop offers to rooms that must not see the HTTP library: timers that
// fire on the loop, and a way back onto it from another thread.
#include <chrono>
#include <functional>

namespace qv {

class EventLoop {
 public:
  virtual ~EventLoop() = default;
  // Runs `fn` on the loop once `delay` has passed. Called on the loop.
  virtual void after(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
  // Runs `fn` on the loop soon; callable from any thread. Dropped once the loop has ended.
  virtual void post(std::function<void()> fn) = 0;
};

}  // namespace qv
