// The temporary files of writes in progress, kept where a handler of a signal that ends the
// process can find them without allocating or locking: fixed slots in static storage,
// claimed and released with lock-free atomics, so that emptying the record is
// async-signal-safe. The platform files of FileIO record their temporaries here and offer
// removeLiveTemporaries (FileIO.hpp) to the program.
#pragma once

#include <string_view>

namespace Codec::Picture {

// Records one temporary file's name for its own lifetime; create it just after the file and
// let it end once the file is renamed or removed. A name of 4096 bytes or more, or a write
// beyond 16 at once, goes unrecorded: only its removal on a signal is lost.
class LiveTemporary {
public:
    explicit LiveTemporary(std::string_view name) noexcept;
    LiveTemporary(const LiveTemporary&) = delete;
    LiveTemporary& operator=(const LiveTemporary&) = delete;
    ~LiveTemporary();

    // True when the record had already been emptied, because the process is ending: the
    // file was created too late to be removed by it, so its writer removes it and fails.
    bool tooLate() const { return tooLate_; }

private:
    int slot_ = -1;
    bool tooLate_ = false;
};

// Empties the record for good: calls `remove` once on every name recorded, and makes every
// later LiveTemporary tooLate. Async-signal-safe when `remove` is.
void emptyLiveTemporaries(void (*remove)(const char* name) noexcept) noexcept;

}  // namespace Codec::Picture
