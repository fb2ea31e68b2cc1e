// The command channel from the launcher window to its worker: unbounded, one sender, one
// receiver. Sending never blocks and fails only once the receiver is gone; receiving blocks until
// a command arrives or the sender is gone.
#pragma once

#include <memory>
#include <optional>

#include "tembry/core/error.hpp"
#include "tembry/start/worker/launcher_phase.hpp"

namespace tembry {

namespace detail {
struct CommandQueue;
}

class CommandSender {
  public:
    CommandSender(CommandSender&&) noexcept = default;
    CommandSender& operator=(CommandSender&& other) noexcept;
    CommandSender(const CommandSender&) = delete;
    CommandSender& operator=(const CommandSender&) = delete;
    ~CommandSender();

    // Queues the command; an error when the receiver is gone (the worker has ended).
    Status send(WindowCommand command);

  private:
    friend struct CommandChannel command_channel();
    explicit CommandSender(std::shared_ptr<detail::CommandQueue> queue)
        : queue_(std::move(queue)) {}
    void close();
    std::shared_ptr<detail::CommandQueue> queue_;
};

class CommandReceiver {
  public:
    CommandReceiver(CommandReceiver&&) noexcept = default;
    CommandReceiver& operator=(CommandReceiver&& other) noexcept;
    CommandReceiver(const CommandReceiver&) = delete;
    CommandReceiver& operator=(const CommandReceiver&) = delete;
    ~CommandReceiver();

    // The next command in the order sent, waiting without a time limit. Nothing once the sender is
    // gone and every command it sent has been received: the window has closed.
    std::optional<WindowCommand> receive();

  private:
    friend struct CommandChannel command_channel();
    explicit CommandReceiver(std::shared_ptr<detail::CommandQueue> queue)
        : queue_(std::move(queue)) {}
    void close();
    std::shared_ptr<detail::CommandQueue> queue_;
};

struct CommandChannel {
    CommandSender sender;
    CommandReceiver receiver;
};

CommandChannel command_channel();

}  // namespace tembry
