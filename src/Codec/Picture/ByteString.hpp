// Immutable byte strings that share their buffer.
//
// A ByteString is a view: a shared owner of some buffer, a pointer into it and a length.
// Copies and slices share the owner, so a slice keeps the whole buffer alive and no
// bytes are ever duplicated by slicing.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace Codec::Picture {

class ByteString {
public:
    ByteString() = default;

    // Takes ownership of the bytes.
    static ByteString fromVector(std::vector<std::uint8_t> bytes) {
        auto owner = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
        const std::uint8_t* data = owner->data();
        const std::size_t size = owner->size();
        return ByteString(std::move(owner), data, size);
    }

    // Copies the bytes into a new buffer.
    static ByteString copyOf(std::span<const std::uint8_t> bytes) {
        return fromVector(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    }

    static ByteString fromText(std::string_view text) {
        return copyOf({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    }

    // A view into a buffer that `owner` keeps alive.
    ByteString(std::shared_ptr<const void> owner, const std::uint8_t* data, std::size_t size)
        : owner_(std::move(owner)), data_(data), size_(size) {}

    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::span<const std::uint8_t> span() const { return {data_, size_}; }
    std::uint8_t operator[](std::size_t i) const { return data_[i]; }
    const std::uint8_t* begin() const { return data_; }
    const std::uint8_t* end() const { return data_ + size_; }

    // Bytes [offset, offset + length) of this view, sharing the buffer.
    ByteString slice(std::size_t offset, std::size_t length) const {
        if (offset > size_ || length > size_ - offset) {
            throw std::out_of_range("ByteString::slice outside the byte string");
        }
        return ByteString(owner_, data_ + offset, length);
    }
    ByteString drop(std::size_t n) const { return n >= size_ ? slice(size_, 0) : slice(n, size_ - n); }
    ByteString take(std::size_t n) const { return slice(0, n < size_ ? n : size_); }

    // True when both views lie in the buffer of one owner.
    bool sharesBufferWith(const ByteString& other) const {
        return !owner_.owner_before(other.owner_) && !other.owner_.owner_before(owner_) && owner_;
    }

    friend bool operator==(const ByteString& a, const ByteString& b) {
        return a.size_ == b.size_ && (a.size_ == 0 || std::equal(a.begin(), a.end(), b.begin()));
    }

private:
    std::shared_ptr<const void> owner_;
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace Codec::Picture
