/*
 * Passes window commands from one thread to another, first in, first out. Both ends share one
 * queue, guarded by its mutex, and each sets a flag when it closes, so the other learns of it.
 * Once the sender is gone, the receiver still gets what is queued and then an empty result; once
 * the receiver is gone, sending fails.
 */
#include "tembry/start/worker/command_channel.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace tembry {

namespace detail {
struct CommandQueue {
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<WindowCommand> commands;
    bool sender_gone = false;
    bool receiver_gone = false;
};
}  // namespace detail

CommandChannel command_channel() {
    auto queue = std::make_shared<detail::CommandQueue>();
    return CommandChannel{CommandSender(queue), CommandReceiver(queue)};
}

CommandSender& CommandSender::operator=(CommandSender&& other) noexcept {
    if (this != &other) {
        // Closes the old queue first, so a receiver waiting on it wakes.
        close();
        queue_ = std::move(other.queue_);
    }
    return *this;
}

CommandSender::~CommandSender() {
    close();
}

void CommandSender::close() {
    if (!queue_) {
        return;
    }
    {
        // Setting the flag under the lock means a receiver about to wait cannot miss it.
        std::lock_guard lock(queue_->mutex);
        queue_->sender_gone = true;
    }
    queue_->arrived.notify_all();
    queue_.reset();
}

// Success means queued, not carried out.
Status CommandSender::send(WindowCommand command) {
    if (!queue_) {
        return fail("the command channel is closed");
    }
    {
        std::lock_guard lock(queue_->mutex);
        if (queue_->receiver_gone) {
            return fail("the receiver of the command channel is gone");
        }
        queue_->commands.push_back(command);
    }
    queue_->arrived.notify_one();
    return {};
}

CommandReceiver& CommandReceiver::operator=(CommandReceiver&& other) noexcept {
    if (this != &other) {
        close();
        queue_ = std::move(other.queue_);
    }
    return *this;
}

CommandReceiver::~CommandReceiver() {
    close();
}

void CommandReceiver::close() {
    if (!queue_) {
        return;
    }
    {
        std::lock_guard lock(queue_->mutex);
        queue_->receiver_gone = true;
        // Nobody can take these any more. No notification is needed, because the sender does not
        // wait.
        queue_->commands.clear();
    }
    queue_.reset();
}

std::optional<WindowCommand> CommandReceiver::receive() {
    if (!queue_) {
        return std::nullopt;
    }
    std::unique_lock lock(queue_->mutex);
    queue_->arrived.wait(lock, [&] { return !queue_->commands.empty() || queue_->sender_gone; });
    // Empty after the wait means that the sender is gone too.
    if (queue_->commands.empty()) {
        return std::nullopt;
    }
    const WindowCommand command = queue_->commands.front();
    queue_->commands.pop_front();
    return command;
}

}  // namespace tembry
