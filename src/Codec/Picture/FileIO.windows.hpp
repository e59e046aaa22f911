// What the Windows implementations (FileIO.windows.cpp, texmill/Platform.windows.cpp) share:
// paths are UTF-8 in the program and UTF-16 for the system, and system errors read the way
// they do on Linux.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#include <string_view>
#include <utility>

namespace Codec::Picture::Windows {

// UTF-8 to UTF-16 and back; an invalid sequence becomes U+FFFD.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// The description of a Win32 error code (GetLastError()). The common codes read as the C
// library's text of the matching errno value, so that messages match the Linux build's.
std::string describeError(DWORD error);

// Throws IoError "<path>: <operation>: <description>".
[[noreturn]] void fail(const std::string& path, const char* operation, DWORD error);
// The same with an errno value.
[[noreturn]] void failErrno(const std::string& path, const char* operation, int error);

// Owns a handle from CreateFileW and the like; INVALID_HANDLE_VALUE is none.
class Handle {
public:
    explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
    Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { close(); }
    explicit operator bool() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }
    void reset(HANDLE handle) {
        close();
        handle_ = handle;
    }
    // False when closing failed (the handle is gone either way).
    bool close() {
        const HANDLE handle = std::exchange(handle_, INVALID_HANDLE_VALUE);
        return handle == INVALID_HANDLE_VALUE || ::CloseHandle(handle);
    }

private:
    HANDLE handle_;
};

}  // namespace Codec::Picture::Windows
