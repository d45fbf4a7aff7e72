// The bound iwpconv puts on one document's output: a stream buffer between a writer and
// its target that passes bytes on up to a limit and refuses the rest. The first byte
// past the limit calls the given action once (which stops the conversion), so that an
// input that would make far more output than any document makes (a header that lists
// one long chain 254 times, say) ends as that file's failure instead of filling the disk.
//
//   iwpconv::OutputCap cap(target.rdbuf(), 500 * inputSize, [&] { writer->stop("..."); });
//   std::ostream out(&cap);         // hand `out` to the writer
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <streambuf>
#include <utility>

namespace iwpconv {

class OutputCap final : public std::streambuf {
public:
    OutputCap(std::streambuf* target, uint64_t limit, std::function<void()> onExceeded)
        : target_(target), limit_(limit), onExceeded_(std::move(onExceeded)) {
        setp(buffer_.data(), buffer_.data() + buffer_.size());
    }
    OutputCap(const OutputCap&) = delete;
    OutputCap& operator=(const OutputCap&) = delete;

    bool exceeded() const { return exceeded_; }
    uint64_t limit() const { return limit_; }

protected:
    int_type overflow(int_type ch) override {
        if (!drain()) return traits_type::eof();
        if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
        *pptr() = traits_type::to_char_type(ch);
        pbump(1);
        return ch;
    }

    // Large writes (a whole package) go past the buffer.
    std::streamsize xsputn(const char* data, std::streamsize n) override {
        if (n <= epptr() - pptr()) {
            std::copy_n(data, n, pptr());
            pbump(static_cast<int>(n));
            return n;
        }
        if (!drain()) return 0;
        return pass(data, n);
    }

    int sync() override { return drain() && target_->pubsync() == 0 ? 0 : -1; }

private:
    bool drain() {
        const std::streamsize held = pptr() - pbase();
        setp(buffer_.data(), buffer_.data() + buffer_.size());
        return pass(buffer_.data(), held) == held;
    }

    // Bytes up to the limit go to the target; past it, none.
    std::streamsize pass(const char* data, std::streamsize n) {
        if (exceeded_) return 0;
        const uint64_t room = limit_ - passed_;
        if (static_cast<uint64_t>(n) > room) {
            exceeded_ = true;
            if (onExceeded_) onExceeded_();
            return 0;
        }
        const std::streamsize put = target_->sputn(data, n);
        passed_ += static_cast<uint64_t>(put);
        return put;
    }

    std::streambuf* target_;
    uint64_t limit_;
    uint64_t passed_ = 0;
    bool exceeded_ = false;
    std::function<void()> onExceeded_;
    std::array<char, 64 * 1024> buffer_{};
};

}  // namespace iwpconv
