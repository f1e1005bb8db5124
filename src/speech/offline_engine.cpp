/*
 * Renders text with espeak-ng and returns it as an MP3. The constructor loads the library through
 * load; synthesize holds the same lock for the whole render, while espeak_Synth hands blocks of
 * samples to on_samples, which feeds the Mp3Encoder it reaches through the user data. Failures
 * come back as text in the result's error.
 */
#include "speech/offline_engine.hpp"

#include <espeak-ng/speak_lib.h>

#include <mutex>

#include "speech/mp3_encoder.hpp"
#include "speech/offline_voice.hpp"

namespace tv::speech {
namespace {

// The library's state is the process's; this is its one guard.
struct Espeak {
    std::mutex lock;
    bool tried = false;
    // Stays 0 until load has passed every step, so a value above 0 means the library is ready.
    int sample_rate = 0;
    std::string error;
};

Espeak& espeak() {
    static Espeak instance;
    return instance;
}

// What one render writes into; reached through the user data of espeak_Synth.
struct Render {
    Mp3Encoder* encoder = nullptr;
};

int on_samples(short* samples, int count, espeak_EVENT* events) {
    // espeak-ng signals the end of a render with null samples; that is no error, so the answer is
    // 0.
    if (!events || !samples || count <= 0) return 0;
    auto* render = static_cast<Render*>(events->user_data);
    if (!render || !render->encoder->add(samples, count)) return 1;  // 1 stops the render
    return 0;
}

// Loads the library and its data once; the caller holds the lock.
void load(Espeak& e) {
    if (e.tried) return;
    // Set before the attempt, so a failed load is not repeated and later engines report the same
    // stored error.
    e.tried = true;
    // The default data folder; DONT_EXIT keeps a missing data folder from ending the process.
    const int rate =
        espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 500, nullptr, espeakINITIALIZE_DONT_EXIT);
    if (rate <= 0) {
        e.error = "espeak-ng 语音数据无法加载";
        return;
    }
    if (espeak_SetVoiceByName("cmn") != EE_OK) {
        e.error = "espeak-ng 缺少普通话语音 (cmn)";
        return;
    }
    espeak_SetSynthCallback(on_samples);
    e.sample_rate = rate;
}

}  // namespace

OfflineEngine::OfflineEngine() {
    Espeak& e = espeak();
    std::lock_guard guard(e.lock);
    load(e);
    available_ = e.sample_rate > 0;
    load_error_ = e.error;
}

SynthesisResult OfflineEngine::synthesize(const SpeechParams& params) {
    SynthesisResult result;
    if (!available_) {
        result.error = load_error_;
        return result;
    }
    // The voice and text are worked out before the lock is taken, so this work holds up no other
    // render.
    const OfflineVoice voice = offline_voice(params);
    const std::string text = offline_text(params.text);

    Espeak& e = espeak();
    std::lock_guard guard(e.lock);
    Mp3Encoder encoder(e.sample_rate);
    if (!encoder.ok()) {
        result.error = encoder.error();
        return result;
    }
    const std::string name = "cmn+" + voice.variant;
    // The variant f2 asks for "cmn+f2"; when a variant cannot be selected, the plain Mandarin
    // voice is used instead.
    if (espeak_SetVoiceByName(name.c_str()) != EE_OK && espeak_SetVoiceByName("cmn") != EE_OK) {
        result.error = "espeak-ng 无法选用普通话语音";
        return result;
    }
    // The final 0 makes these values absolute, so they do not add to what an earlier render set.
    espeak_SetParameter(espeakRATE, voice.words_per_minute, 0);
    espeak_SetParameter(espeakPITCH, voice.pitch, 0);
    espeak_SetParameter(espeakRANGE, voice.range, 0);

    Render render{&encoder};
    // The size includes the closing zero byte. In synchronous mode the call returns after the last
    // callback, so render and encoder can live on this stack.
    const espeak_ERROR rc = espeak_Synth(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0,
                                         espeakCHARS_UTF8, nullptr, &render);
    if (rc != EE_OK) {
        result.error = "espeak-ng 合成失败 (" + std::to_string(static_cast<int>(rc)) + ")";
        return result;
    }
    // A refused block only stops the render from inside the callback, so the encoder is asked
    // separately whether it failed.
    if (!encoder.ok()) {
        result.error = encoder.error();
        return result;
    }
    result.audio = encoder.finish();
    if (result.audio.empty()) {
        result.error = "espeak-ng 没有生成声音";
        return result;
    }
    result.ok = true;
    return result;
}

}  // namespace tv::speech
