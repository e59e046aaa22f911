#include "Codec/Picture/LiveTemporaries.hpp"

#include <array>
#include <atomic>
#include <cstring>

namespace Codec::Picture {

namespace {

// Linux's PATH_MAX: a longer name cannot be opened anyway.
constexpr std::size_t nameCapacity = 4096;

enum State : int { Free, Filling, Live, Taken };

struct Slot {
    std::atomic<int> state{Free};
    char name[nameCapacity];
};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

std::array<Slot, 16> slots;
std::atomic<bool> emptied{false};

}  // namespace

LiveTemporary::LiveTemporary(std::string_view name) noexcept {
    if (name.size() < nameCapacity) {
        for (std::size_t i = 0; i < slots.size(); ++i) {
            int expected = Free;
            if (!slots[i].state.compare_exchange_strong(expected, Filling)) continue;
            std::memcpy(slots[i].name, name.data(), name.size());
            slots[i].name[name.size()] = '\0';
            slots[i].state.store(Live);
            slot_ = static_cast<int>(i);
            break;
        }
    }
    // Read after the name is published, the opposite of emptyLiveTemporaries: (sequentially
    // consistent) either it sees this name or this sees that it ran.
    tooLate_ = emptied.load();
}

LiveTemporary::~LiveTemporary() {
    if (slot_ < 0) return;
    // A slot the emptying has taken stays taken: the process is ending.
    int expected = Live;
    slots[static_cast<std::size_t>(slot_)].state.compare_exchange_strong(expected, Free);
}

void emptyLiveTemporaries(void (*remove)(const char* name) noexcept) noexcept {
    emptied.store(true);
    for (Slot& slot : slots) {
        int expected = Live;
        if (slot.state.compare_exchange_strong(expected, Taken)) remove(slot.name);
    }
}

}  // namespace Codec::Picture
