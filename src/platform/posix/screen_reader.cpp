#include "tembry/platform/screen_reader.hpp"

namespace tembry::platform {
namespace {

// The windows' description is kept and tested on Linux, but no screen reader is given it.
class NoScreenReader final : public ScreenReaderBridge {
  public:
    void update(const AccessibleTree&) override {}
    std::vector<ScreenReaderRequest> take_requests() override { return {}; }
};

}  // namespace

std::unique_ptr<ScreenReaderBridge> connect_screen_reader(void*) {
    return std::make_unique<NoScreenReader>();
}

void* screen_reader_root(void*) {
    return nullptr;
}

}  // namespace tembry::platform
