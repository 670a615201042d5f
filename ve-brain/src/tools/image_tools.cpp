/*
 * Runs the image tools: JSON arguments go in, and a JSON object with the picture as base64, or an
 * error text, comes out. Every tool takes the same path: look up the provider client, check and
 * decode the arguments, await the provider, then hand the outcome to one shared wrapper. A failure
 * along the way ends the call early, so no request is sent until the arguments have passed.
 * Generation and mask-based edits go to Imagen, while edits from an instruction or a preset go to
 * Nano Banana. Nothing is kept between calls.
 */
#include "ve_brain/tools/image_tools.hpp"

#include <optional>
#include <string>
#include <utility>

#include "ve_brain/providers/endpoints.hpp"
#include "ve_brain/providers/imagen/imagen_client.hpp"
#include "ve_brain/providers/nano_banana/image_edit.hpp"
#include "ve_brain/tools/tool_arguments.hpp"
#include "ve_core/json/writer.hpp"

namespace ve_brain {
namespace {

namespace json = ve_core::json;
namespace imagen = providers::imagen;
namespace nano_banana = providers::nano_banana;
using ve_core::unexpected;

// The tools test the client first, so an unconfigured provider is reported before any fault in the
// arguments.
constexpr std::string_view imagen_missing = "Imagen not configured";
constexpr std::string_view nano_banana_missing = "Nano Banana not configured";

// The common end of every tool here: an error passes through unchanged, and a picture becomes an
// object with its base64 text, MIME type and next action. The base64 key is given twice, to
// media_result and to base64_next_action, and the two must name the same member.
ToolOutcome image_result(ve_core::expected<imagen::GeneratedImage, std::string> outcome, std::string_view file_name) {
    if (!outcome.has_value()) return unexpected(std::move(outcome.error()));
    json::Object out = media_result("image_base64", outcome->bytes);
    out.emplace("mime_type", json::Value(std::move(outcome->mime_type)));
    out.emplace("next_action", json::Value(base64_next_action("image_base64", "image", file_name)));
    return json::Value(std::move(out));
}

// "16:9", "9:16", "1:1", "4:3" and "3:2" go as they are; any other text as "1:1".
std::string_view generation_ratio(std::string_view text) {
    // The literal is returned rather than the argument, so the result stays valid however long the
    // caller's text lives. The match is exact: "16:9" is kept, while "16:10" or " 16:9" becomes
    // "1:1".
    for (std::string_view known : {"16:9", "9:16", "1:1", "4:3", "3:2"}) {
        if (text == known) return known;
    }
    return "1:1";
}

// The three mask-based edits share this model and differ only in the request they send to it.
std::string edit_url(const GoogleModelClient& client) {
    return providers::google_model_url(client.config, imagen::edit_model, "predict");
}

// One instance, sample count 1.
imagen::ImagenEditRequest edit_request(std::string prompt, std::vector<std::uint8_t> image,
                                       imagen::ImagenMask mask, std::string edit_mode, std::int32_t steps) {
    imagen::ImagenEditRequest request;
    // The parameters are taken by value and moved on, so the decoded image and mask are not copied
    // again on their way into the request.
    request.instances.push_back(imagen::ImagenInstance{std::move(prompt), std::move(image), std::move(mask)});
    request.sample_count = 1;
    request.edit_mode = std::move(edit_mode);
    request.edit_steps = steps;
    return request;
}

}  // namespace

// Writes the request text directly. The prompt "a cat" with ratio "16:9" and no negative prompt
// gives one instance holding the prompt, and parameters with sampleCount 1, aspectRatio "16:9" and
// personGeneration "allow_adult".
std::string imagen_generate_body(std::string_view prompt, std::optional<std::string_view> aspect_ratio,
                                 std::optional<std::string_view> negative_prompt) {
    json::Writer w;
    w.begin_object();
    w.key("instances");
    w.begin_array();
    w.begin_object();
    w.key("prompt");
    w.string(prompt);
    w.end_object();
    w.end_array();
    w.key("parameters");
    w.begin_object();
    w.key("sampleCount");
    // One sample is asked for because the outcome is carried on as a single image.
    w.u64(1);
    // An absent option leaves its key out altogether; it is not written as null or as an empty
    // string.
    if (aspect_ratio) {
        w.key("aspectRatio");
        w.string(*aspect_ratio);
    }
    if (negative_prompt) {
        w.key("negativePrompt");
        w.string(*negative_prompt);
    }
    w.key("personGeneration");
    w.string("allow_adult");
    w.end_object();
    w.end_object();
    // take() is called on an rvalue, so the writer gives up its text and must not be used
    // afterwards.
    return std::move(w).take();
}

// Only the prompt is required here. The request body is built as text by imagen_generate_body,
// unlike the edits, which fill a request struct.
asio::awaitable<ToolOutcome> imagen_generate(const Orchestrator& orchestrator, const json::Value& arguments) {
    const auto& client = orchestrator.provider_clients.imagen;
    if (!client) co_return unexpected(std::string(imagen_missing));
    const auto prompt = text_argument(arguments, "prompt");
    if (!prompt) co_return unexpected(missing("prompt"));
    std::optional<std::string_view> ratio;
    // An absent ratio stays unset and is left out of the body, whereas an unknown one such as
    // "21:9" is sent as "1:1".
    if (const auto text = text_argument(arguments, "aspect_ratio")) ratio = generation_ratio(*text);
    const auto negative = text_argument(arguments, "negative_prompt");

    std::string url = providers::google_model_url(client->config, imagen::generate_model, "predict");
    auto outcome = co_await imagen::predict(*client, std::move(url), imagen_generate_body(*prompt, ratio, negative));
    co_return image_result(std::move(outcome), "generated_image");
}

// Fills the masked area with what the prompt describes. Needs an image, a mask and a prompt.
asio::awaitable<ToolOutcome> imagen_inpaint_insert(const Orchestrator& orchestrator, const json::Value& arguments) {
    const auto& client = orchestrator.provider_clients.imagen;
    if (!client) co_return unexpected(std::string(imagen_missing));
    // Presence is settled for all three arguments before anything is decoded. A call with a
    // malformed image and no prompt is therefore told about the prompt, and no decoding work is
    // spent on it.
    if (!text_argument(arguments, "image_base64")) co_return unexpected(missing("image_base64"));
    if (!text_argument(arguments, "mask_base64")) co_return unexpected(missing("mask_base64"));
    const auto prompt = text_argument(arguments, "prompt");
    if (!prompt) co_return unexpected(missing("prompt"));
    auto image = decode_base64_argument(arguments, "image_base64", "image");
    if (!image.has_value()) co_return unexpected(std::move(image.error()));
    auto mask = decode_base64_argument(arguments, "mask_base64", "mask");
    if (!mask.has_value()) co_return unexpected(std::move(mask.error()));

    // The mask is given as bytes, so the other two mask fields stay empty. Image and mask are
    // moved out here and must not be read below.
    const auto request = edit_request(std::string(*prompt), std::move(*image),
                                      imagen::ImagenMask{std::move(*mask), std::nullopt, std::nullopt},
                                      "inpainting-insert", 35);
    // The request is a named local, so it lives in the coroutine frame until the awaited call has
    // finished.
    auto outcome = co_await imagen::edit_image(edit_url(*client), request, *client);
    co_return image_result(std::move(outcome), "inpainted_insert");
}

// Takes no prompt from the caller: the instruction text is fixed, and only the image and the mask
// vary.
asio::awaitable<ToolOutcome> imagen_inpaint_remove(const Orchestrator& orchestrator, const json::Value& arguments) {
    const auto& client = orchestrator.provider_clients.imagen;
    if (!client) co_return unexpected(std::string(imagen_missing));
    if (!text_argument(arguments, "image_base64")) co_return unexpected(missing("image_base64"));
    if (!text_argument(arguments, "mask_base64")) co_return unexpected(missing("mask_base64"));
    auto image = decode_base64_argument(arguments, "image_base64", "image");
    if (!image.has_value()) co_return unexpected(std::move(image.error()));
    auto mask = decode_base64_argument(arguments, "mask_base64", "mask");
    if (!mask.has_value()) co_return unexpected(std::move(mask.error()));

    // Differs from the insert tool in its edit mode and in using 20 steps instead of 35.
    const auto request = edit_request("Remove the masked area and fill naturally", std::move(*image),
                                      imagen::ImagenMask{std::move(*mask), std::nullopt, std::nullopt},
                                      "inpainting-remove", 20);
    auto outcome = co_await imagen::edit_image(edit_url(*client), request, *client);
    co_return image_result(std::move(outcome), "inpainted_remove");
}

// Needs no mask from the caller. The new background's description serves as the prompt of an
// insert edit.
asio::awaitable<ToolOutcome> imagen_replace_background(const Orchestrator& orchestrator,
                                                       const json::Value& arguments) {
    const auto& client = orchestrator.provider_clients.imagen;
    if (!client) co_return unexpected(std::string(imagen_missing));
    if (!text_argument(arguments, "image_base64")) co_return unexpected(missing("image_base64"));
    const auto background = text_argument(arguments, "new_background");
    if (!background) co_return unexpected(missing("new_background"));
    auto image = decode_base64_argument(arguments, "image_base64", "image");
    if (!image.has_value()) co_return unexpected(std::move(image.error()));

    // The mask carries no bytes; instead its second field says "background" and its third is 0.01.
    // Mode and step count are those of the insert tool.
    const auto request = edit_request(std::string(*background), std::move(*image),
                                      imagen::ImagenMask{std::nullopt, std::string("background"), 0.01F},
                                      "inpainting-insert", 35);
    auto outcome = co_await imagen::edit_image(edit_url(*client), request, *client);
    co_return image_result(std::move(outcome), "edited_background");
}

// Edits by a free-text instruction alone, with no mask and no edit mode.
asio::awaitable<ToolOutcome> edit_image_natural(const Orchestrator& orchestrator, const json::Value& arguments) {
    const auto& client = orchestrator.provider_clients.nano_banana;
    if (!client) co_return unexpected(std::string(nano_banana_missing));
    if (!text_argument(arguments, "image_base64")) co_return unexpected(missing("image_base64"));
    const auto instruction = text_argument(arguments, "instruction");
    if (!instruction) co_return unexpected(missing("instruction"));
    auto image = decode_base64_argument(arguments, "image_base64", "image");
    if (!image.has_value()) co_return unexpected(std::move(image.error()));

    // The image is passed on without a move, so it stays in this coroutine's frame during the
    // await.
    auto outcome = co_await nano_banana::edit_image(*client, *image, *instruction);
    co_return image_result(std::move(outcome), "edited_image");
}

asio::awaitable<ToolOutcome> blur_background(const Orchestrator& orchestrator, const json::Value& arguments) {
    const auto& client = orchestrator.provider_clients.nano_banana;
    if (!client) co_return unexpected(std::string(nano_banana_missing));
    // No separate presence check comes first, so whatever decode_base64_argument reports for the
    // image is the answer.
    auto image = decode_base64_argument(arguments, "image_base64", "image");
    if (!image.has_value()) co_return unexpected(std::move(image.error()));

    auto outcome = co_await nano_banana::edit_with_preset(*client, *image, nano_banana::BlurBackground{});
    co_return image_result(std::move(outcome), "blurred_background");
}

// Removal by description rather than by mask: the caller names the object in words, and the preset
// carries that text.
asio::awaitable<ToolOutcome> remove_from_image(const Orchestrator& orchestrator, const json::Value& arguments) {
    const auto& client = orchestrator.provider_clients.nano_banana;
    if (!client) co_return unexpected(std::string(nano_banana_missing));
    if (!text_argument(arguments, "image_base64")) co_return unexpected(missing("image_base64"));
    const auto object = text_argument(arguments, "object_description");
    if (!object) co_return unexpected(missing("object_description"));
    auto image = decode_base64_argument(arguments, "image_base64", "image");
    if (!image.has_value()) co_return unexpected(std::move(image.error()));

    // The description is copied into the preset, which then owns its text for the length of the
    // call. The variable has the general preset type, with the removal case stored in it.
    const nano_banana::ImageEditPreset preset = nano_banana::RemoveObject{std::string(*object)};
    auto outcome = co_await nano_banana::edit_with_preset(*client, *image, preset);
    co_return image_result(std::move(outcome), "object_removed");
}

}  // namespace ve_brain
