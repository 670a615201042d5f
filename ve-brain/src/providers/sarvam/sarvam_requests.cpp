#include "ve_brain/providers/sarvam/sarvam_requests.hpp"

#include <utility>

#include "ve_core/json/writer.hpp"

namespace ve_brain::providers::sarvam {
namespace {

void write_pair(ve_core::json::Writer& w, std::string_view text, std::string_view source, std::string_view target) {
    w.key("input");
    w.string(text);
    w.key("source_language_code");
    w.string(source);
    w.key("target_language_code");
    w.string(target);
}

}  // namespace

std::string speech_body(std::string_view text, std::string_view language_code, std::optional<std::string_view> speaker) {
    ve_core::json::Writer w;
    w.begin_object();
    w.key("inputs");
    w.begin_array();
    w.string(text);
    w.end_array();
    w.key("target_language_code");
    w.string(language_code);
    if (speaker) {
        w.key("speaker");
        w.string(*speaker);
    }
    w.key("model");
    w.string(speech_model);
    w.end_object();
    return std::move(w).take();
}

std::string translation_body(std::string_view text, std::string_view source_code, std::string_view target_code,
                             std::optional<std::string_view> speaker_gender) {
    ve_core::json::Writer w;
    w.begin_object();
    write_pair(w, text, source_code, target_code);
    if (speaker_gender) {
        w.key("speaker_gender");
        w.string(*speaker_gender);
    }
    w.key("mode");
    w.string("formal");
    w.end_object();
    return std::move(w).take();
}

std::string transliteration_body(std::string_view text, std::string_view source_code, std::string_view target_code) {
    ve_core::json::Writer w;
    w.begin_object();
    write_pair(w, text, source_code, target_code);
    w.end_object();
    return std::move(w).take();
}

ve_core::http::MultipartBody transcription_form(std::string audio, std::string_view language_code) {
    ve_core::http::MultipartBody form;
    form.file("file", "audio.wav", "audio/wav", std::move(audio));
    form.text("language_code", std::string(language_code));
    form.text("model", std::string(transcription_model));
    return form;
}

}  // namespace ve_brain::providers::sarvam
