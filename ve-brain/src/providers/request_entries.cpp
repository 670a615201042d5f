/*
 * Writes single key and value entries shared by several request bodies. The writer must already be
 * inside an open object, and each function closes what it opens, so the caller can go on with the
 * next key.
 */
#include "ve_brain/providers/request_entries.hpp"

namespace ve_brain::providers {

// No format is written as an explicit null; the key is not left out.
void write_response_format_entry(ve_core::json::Writer& w, const std::optional<ve_core::json::Value>& format) {
    w.key("response_format");
    if (format) {
        w.value(*format);
    } else {
        w.null();
    }
}

// Both sources are written if both are set, and neither gives an empty object.
void write_video_entry(ve_core::json::Writer& w, const std::optional<std::string_view>& bytes_base64,
                       const std::optional<std::string_view>& gcs_uri) {
    w.key("video");
    w.begin_object();
    if (bytes_base64) {
        w.key("bytesBase64Encoded");
        w.string(*bytes_base64);
    }
    if (gcs_uri) {
        w.key("gcsUri");
        w.string(*gcs_uri);
    }
    w.end_object();
}

void write_inline_bytes_entry(ve_core::json::Writer& w, std::string_view key, std::string_view data_base64) {
    w.key(key);
    w.begin_object();
    w.key("bytesBase64Encoded");
    w.string(data_base64);
    w.end_object();
}

// Without a name the entry is still written, as an empty object.
void write_voice_config_entry(ve_core::json::Writer& w, const std::optional<std::string_view>& voice_name) {
    w.key("voiceConfig");
    w.begin_object();
    if (voice_name) {
        w.key("prebuiltVoiceConfig");
        w.begin_object();
        w.key("voiceName");
        w.string(*voice_name);
        w.end_object();
    }
    w.end_object();
}

}  // namespace ve_brain::providers
