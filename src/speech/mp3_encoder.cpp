/*
 * Wraps a LAME encoder whose output gathers in out_ across calls. The constructor sets ok_ only
 * after the whole setup has succeeded; add encodes each piece through a reused buffer, and a
 * failure there clears ok_ for good. finish flushes what LAME still holds and moves the result
 * out, so it is called once, after the last add.
 */
#include "speech/mp3_encoder.hpp"

#include <lame.h>

#include <vector>

namespace tv::speech {

struct Mp3Encoder::Impl {
    lame_global_flags* flags = nullptr;
    std::vector<unsigned char> buffer;
    ~Impl() {
        if (flags) lame_close(flags);
    }
};

Mp3Encoder::Mp3Encoder(int sample_rate, int kbps) : impl_(std::make_unique<Impl>()) {
    impl_->flags = lame_init();
    if (!impl_->flags) {
        error_ = "MP3 编码器无法启动";
        return;
    }
    lame_global_flags* f = impl_->flags;
    lame_set_in_samplerate(f, sample_rate);
    lame_set_out_samplerate(f, sample_rate);
    lame_set_num_channels(f, 1);
    lame_set_mode(f, MONO);
    lame_set_brate(f, kbps);
    // 7 is LAME's fast setting; a voice gains nothing audible from the slow ones.
    lame_set_quality(f, 7);
    // No Xing/LAME header frame: the MP3 is produced in memory and never rewritten.
    lame_set_bWriteVbrTag(f, 0);
    if (lame_init_params(f) < 0) {
        error_ = "MP3 编码器参数无效";
        return;
    }
    ok_ = true;
}

// Defined here because unique_ptr needs the complete Impl to destroy it.
Mp3Encoder::~Mp3Encoder() = default;

bool Mp3Encoder::add(const short* samples, int count) {
    if (!ok_ || count <= 0) return ok_;
    // LAME's own bound for the worst case: 1.25 × samples + 7200 bytes.
    const std::size_t need = static_cast<std::size_t>(count) * 5 / 4 + 7200;
    // 1152 samples need 1440 + 7200 = 8640 bytes. The buffer only grows, so later pieces of that
    // size or less allocate nothing.
    if (impl_->buffer.size() < need) impl_->buffer.resize(need);
    // Mono input uses the left channel alone. The result is the number of bytes written, which may
    // be 0 while LAME is still filling a frame.
    const int n = lame_encode_buffer(impl_->flags, samples, nullptr, count, impl_->buffer.data(),
                                     static_cast<int>(impl_->buffer.size()));
    if (n < 0) {
        ok_ = false;
        error_ = "MP3 编码失败 (" + std::to_string(n) + ")";
        return false;
    }
    out_.append(reinterpret_cast<const char*>(impl_->buffer.data()), static_cast<std::size_t>(n));
    return true;
}

std::string Mp3Encoder::finish() {
    if (!ok_) return {};
    // The flush may need up to 7200 bytes, and the buffer is still empty when add never encoded
    // anything.
    if (impl_->buffer.size() < 7200) impl_->buffer.resize(7200);
    const int n = lame_encode_flush(impl_->flags, impl_->buffer.data(),
                                    static_cast<int>(impl_->buffer.size()));
    if (n > 0)
        out_.append(reinterpret_cast<const char*>(impl_->buffer.data()),
                    static_cast<std::size_t>(n));
    return std::move(out_);
}

}  // namespace tv::speech
