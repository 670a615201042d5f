#pragma once
// Entries of the provider clients' request bodies, written into an object the
// caller has begun: each writes its key and its value.
#include <optional>
#include <string_view>

#include "ve_core/json/value.hpp"
#include "ve_core/json/writer.hpp"

namespace ve_brain::providers {

// "response_format": the value, or null when none is given.
void write_response_format_entry(ve_core::json::Writer& w, const std::optional<ve_core::json::Value>& format);
// "video": {"bytesBase64Encoded": …, "gcsUri": …}, each key only when given ({} when neither is).
void write_video_entry(ve_core::json::Writer& w, const std::optional<std::string_view>& bytes_base64,
                       const std::optional<std::string_view>& gcs_uri);
// `key`: {"bytesBase64Encoded": data}.
void write_inline_bytes_entry(ve_core::json::Writer& w, std::string_view key, std::string_view data_base64);
// "voiceConfig": {"prebuiltVoiceConfig": {"voiceName": name}}, or {} when no voice is given.
void write_voice_config_entry(ve_core::json::Writer& w, const std::optional<std::string_view>& voice_name);

}  // namespace ve_brain::providers
