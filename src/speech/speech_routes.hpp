#pragma once
// The speech routes (no login needed for the first three):
//   GET  /api/tts/styles       {success, styles}: six built-in entries, then the custom ones
//   POST /api/tts/generate     {text, voice?, rate?, pitch?} -> the MP3 (audio/mpeg, inline);
//                              its file name in the "X-TTS-Filename" header. Refusals:
//                              {success false, error} with 400, 429 or 503 (with Retry-After)
//                              or 500
//   GET  /speech/<filename>    a file of the speech folder, 404 for anything else
//   GET  /api/tts/files        logged in: {success, files: [{name, size, modified, url}]}
//   GET  /api/tts/engine       logged in: {success, engine: {...}}; administrators also see
//                              the address, region, model and the masked key
#include "data_manager/data_store.hpp"
#include "http/app.hpp"
#include "speech/speech_service.hpp"

namespace tv::speech {

void register_speech_routes(http::App& app, SpeechService& speech, data::AccountStore& accounts);

}  // namespace tv::speech
