// Steps that the process must not end in the middle of. The launcher program is replaced by two
// renames, and between them the install folder holds no launcher at all; a process that ends there
// leaves an installation that cannot start. Whoever ends the process at once (the window, closed
// while its worker runs) first waits for such a step to finish, and no step begins after that.
#pragma once

#include <condition_variable>
#include <mutex>
#include <utility>

namespace tembry {

class UninterruptedSteps {
  public:
    // Held for the length of one step; ends it when dropped.
    class Step {
      public:
        Step(Step&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
        Step& operator=(Step&&) = delete;
        Step(const Step&) = delete;
        ~Step();

      private:
        friend class UninterruptedSteps;
        explicit Step(UninterruptedSteps* owner) : owner_(owner) {}
        UninterruptedSteps* owner_;
    };

    // Begins a step. Once the process is ending this waits until it has ended: a step that began
    // then would be cut off.
    [[nodiscard]] Step begin();

    // Waits until no step is in progress and lets none begin from then on; the process may then
    // end without waiting for anyone.
    void end_all();

    // Whether a step is in progress now.
    bool busy();

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int running_ = 0;
    bool ending_ = false;
};

// The process's own steps.
UninterruptedSteps& uninterrupted_steps();

}  // namespace tembry
