/*
 * Pins the exact requests and results of the image generation and editing tools, along with their
 * helpers for sniffing an image type and filling preset prompts. A typical test scripts a reply on
 * the fake server, calls a tool through the harness, then compares the result text and the body
 * that was posted. Bodies are compared as whole strings, so member order counts as well as
 * content. Replies are scripted one per call, and the final test shows that bad arguments and
 * absent clients are reported without any request.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/generation_harness.hpp"
#include "ve_brain/providers/nano_banana/image_edit.hpp"
#include "ve_brain/tools/image_tools.hpp"

namespace {

using namespace ve_brain_test;
using ve_brain::AiToolResult;
using ve_test_http::ScriptedReply;
namespace nano_banana = ve_brain::providers::nano_banana;

// Complete request paths, scripted below without Match::Suffix, so a change to the project
// segment, API version or model name in a client's URL makes these tests fail.
const std::string gemini_path = "/v1/p/google/v1beta/models/gemini-2.5-flash-preview-image:generateContent";
const std::string generate_path = "/v1/p/google/v1beta/models/imagen-3.0-generate-001:predict";
const std::string edit_path = "/v1/p/google/v1beta/models/imagen-3.0-capability-001:predict";

std::string shown(const AiToolResult& r) { return GenerationHarness::shown(r); }

// Copies by the view's length, so zero bytes inside the image, as in the WebP header, survive.
std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(ImageMimeSniffing, FirstBytesNameTheType) {
    struct Case {
        std::string image;
        std::string mime;
    };
    // The explicit length 4 is needed because a plain C string would end at the first zero byte.
    // The header comes to twelve bytes: "RIFF", four size bytes and "WEBP".
    const std::string webp = std::string("RIFF") + std::string("\0\0\0\0", 4) + "WEBP";
    // image/png is also the fallback, for unknown, short and empty input. WebP needs more than its
    // twelve header bytes: with one extra byte it is recognised, while the bare header falls back.
    // Likewise two JPEG bytes are too few.
    const std::vector<Case> cases = {
        {"\x89PNG....", "image/png"},
        {"\xFF\xD8\xFF\xE0", "image/jpeg"},
        {"GIF89a", "image/gif"},
        {webp + "x", "image/webp"},
        {webp, "image/png"},
        {"\xFF\xD8", "image/png"},
        {"BM6\x00\x00", "image/png"},
        {"", "image/png"},
    };
    // A failure prints the size because the image bytes are mostly not printable.
    for (const auto& c : cases) EXPECT_EQ(nano_banana::sniff_image_mime(bytes(c.image)), c.mime) << c.image.size();
}

// Both fields of a two-part preset are strings, so swapping them would still compile; only the
// finished sentence shows the order. The Custom text passes through unchanged.
TEST(ImageEditPresets, FillTheirPlaceholdersInOrder) {
    EXPECT_EQ(nano_banana::preset_prompt(nano_banana::ChangeColor{"car", "red"}), "Change the color of the car to red");
    EXPECT_EQ(nano_banana::preset_prompt(nano_banana::AddText{"Hi", "top"}), "Add the text 'Hi' at the top of the image");
    EXPECT_EQ(nano_banana::preset_prompt(nano_banana::RemoveObject{"cat"}), "Remove the cat from the image");
    EXPECT_EQ(nano_banana::preset_prompt(nano_banana::BlurBackground{}),
              "Blur the background while keeping the subject sharp");
    EXPECT_EQ(nano_banana::preset_prompt(nano_banana::Custom{"make it pop"}), "make it pop");
}

TEST(RemoveFromImage, PostsTheImageThenTheEditToTheImageModel) {
    GenerationHarness h;
    // The text part comes first to show that parts without inlineData are skipped until one with
    // image data is found.
    h.fake.script("POST", gemini_path,
                  ScriptedReply::json(200, R"({"candidates":[{"content":{"parts":[{"text":"done"},{"inlineData":{"data":"YWJj"}}]}}]})"));
    // "/9j/4A==" decodes to FF D8 FF E0, which is sniffed as JPEG. That is why the request below
    // says image/jpeg although the arguments name no type.
    const AiToolResult r = h.call("remove_from_image", R"({"image_base64":"/9j/4A==","object_description":"cat"})");
    // The reply gave no mimeType, so the result falls back to image/png; the JPEG type of the
    // input is not carried over.
    EXPECT_EQ(shown(r),
              R"({"bytes":3,"image_base64":"YWJj","mime_type":"image/png","next_action":"Call import_generated_media with content_base64=image_base64, media_type='image', filename='object_removed' to add this to the timeline"})");
    EXPECT_EQ(h.last_body(),
              R"({"contents":[{"parts":[{"inlineData":{"mimeType":"image/jpeg","data":"/9j/4A=="}},{"text":"Edit this image: Remove the cat from the image"}]}],"generationConfig":{"responseModalities":["IMAGE"],"responseMimeType":"image/png"}})");
    EXPECT_EQ(h.requests().back().header("Authorization"), std::optional<std::string>("Bearer J"));
}

TEST(ImageModelReplies, EveryReplyShape) {
    struct Case {
        int status;
        std::string body;
        // A fragment to look for, not the whole output: the success case checks one member, and
        // the parse failure is followed by the parser's own wording.
        std::string shown;
    };
    // Only the first candidate is read, so an image in the second does not help. An error object
    // wins even when a usable image sits beside it. An inlineData without data and one with
    // undecodable data give different errors; "YWJ" fails because its padding is absent.
    const std::vector<Case> cases = {
        {200, R"({"candidates":[{"content":{"parts":[{"inlineData":{"mimeType":"image/webp","data":"YWJj"}}]}}]})",
         R"("mime_type":"image/webp")"},
        {200, R"({"candidates":[{"content":{"parts":[{"text":"no"}]}},{"content":{"parts":[{"inlineData":{"data":"YWJj"}}]}}]})",
         "error: No image data in response"},
        {200, R"({"candidates":[]})", "error: No image data in response"},
        {200, R"({"candidates":[{}]})", "error: No image data in response"},
        {200, R"({"error":{"message":"m"},"candidates":[{"content":{"parts":[{"inlineData":{"data":"YWJj"}}]}}]})",
         "error: API error: m"},
        {200, R"({"candidates":[{"content":{"parts":[{"inlineData":{"mimeType":"image/png"}}]}}]})",
         "error: No image bytes"},
        {200, R"({"candidates":[{"content":{"parts":[{"inlineData":{"data":"YWJ"}}]}}]})",
         "error: Failed to decode: invalid padding"},
        {400, "b", "error: Nano Banana API error 400 Bad Request: b"},
        {200, "[", "error: Failed to parse response: "},
    };
    GenerationHarness h;
    for (const auto& c : cases) {
        h.fake.script("POST", gemini_path, ScriptedReply::json(c.status, c.body));
        const std::string out = shown(h.call("edit_image_natural", R"({"image_base64":"YWJj","instruction":"brighter"})"));
        EXPECT_NE(out.find(c.shown), std::string::npos) << c.body << " -> " << out;
    }
    // The last body belongs to the final case, whose reply could not be parsed; the request had
    // still been built with the instruction behind the "Edit this image: " prefix.
    EXPECT_NE(h.last_body().find(R"({"text":"Edit this image: brighter"})"), std::string::npos);
}

TEST(ImagenGenerate, PostsTheGenerationBody) {
    struct Case {
        std::string arguments;
        std::string body;
    };
    // A string ratio that is not supported becomes "1:1", as "21:9" does, while "3:2" is kept. A
    // ratio that is not a string, such as the number 2, leaves aspectRatio out altogether. The
    // negative prompt appears only when given, between aspectRatio and personGeneration.
    const std::vector<Case> cases = {
        {R"({"prompt":"p","aspect_ratio":"21:9"})",
         R"({"instances":[{"prompt":"p"}],"parameters":{"sampleCount":1,"aspectRatio":"1:1","personGeneration":"allow_adult"}})"},
        {R"({"prompt":"p","aspect_ratio":"3:2"})",
         R"({"instances":[{"prompt":"p"}],"parameters":{"sampleCount":1,"aspectRatio":"3:2","personGeneration":"allow_adult"}})"},
        {R"({"prompt":"p","aspect_ratio":2})",
         R"({"instances":[{"prompt":"p"}],"parameters":{"sampleCount":1,"personGeneration":"allow_adult"}})"},
        {R"({"prompt":"p","aspect_ratio":"16:9","negative_prompt":"n"})",
         R"({"instances":[{"prompt":"p"}],"parameters":{"sampleCount":1,"aspectRatio":"16:9","negativePrompt":"n","personGeneration":"allow_adult"}})"},
    };
    GenerationHarness h;
    for (const auto& c : cases) {
        h.fake.script("POST", generate_path, ScriptedReply::json(200, R"({"predictions":[{"bytesBase64Encoded":"YWJj"}]})"));
        const AiToolResult r = h.call("imagen_generate", c.arguments);
        // ASSERT ends the test here, so a failed call is reported with its own text before any
        // body is compared.
        ASSERT_TRUE(r.success) << shown(r);
        EXPECT_EQ(h.last_body(), c.body);
        EXPECT_EQ(h.requests().back().header("Authorization"), std::optional<std::string>("Bearer J"));
    }
}

TEST(ImagenEdits, BodiesOfTheThreeEditTools) {
    GenerationHarness h;
    // Names image/jpeg so that the result below shows the reply's type being passed on, not the
    // image/png default.
    const std::string reply = R"({"predictions":[{"bytesBase64Encoded":"YWJj","mimeType":"image/jpeg"}]})";
    h.fake.script("POST", edit_path, ScriptedReply::json(200, reply));
    // This tool takes no mask from the caller. The body asks for one with maskMode "background"
    // and a dilation, and new_background is sent as the prompt.
    const AiToolResult background = h.call("imagen_replace_background", R"({"image_base64":"YWJj","new_background":"beach"})");
    EXPECT_EQ(shown(background),
              R"({"bytes":3,"image_base64":"YWJj","mime_type":"image/jpeg","next_action":"Call import_generated_media with content_base64=image_base64, media_type='image', filename='edited_background' to add this to the timeline"})");
    EXPECT_EQ(h.last_body(),
              R"({"instances":[{"prompt":"beach","image":{"bytesBase64Encoded":"YWJj"},"mask":{"maskMode":"background","dilation":0.01}}],"parameters":{"sampleCount":1,"editMode":"inpainting-insert","editSteps":35}})");

    h.fake.script("POST", edit_path, ScriptedReply::json(200, reply));
    // The prompt argument is accepted but has no effect: the posted prompt is a fixed sentence.
    // Removal also uses 20 edit steps, where the two inserting tools use 35.
    const AiToolResult removed =
        h.call("imagen_inpaint_remove", R"({"image_base64":"YWJj","mask_base64":"eHk=","prompt":"ignored"})");
    ASSERT_TRUE(removed.success) << shown(removed);
    EXPECT_EQ(h.last_body(),
              R"({"instances":[{"prompt":"Remove the masked area and fill naturally","image":{"bytesBase64Encoded":"YWJj"},"mask":{"bytesBase64Encoded":"eHk="}}],"parameters":{"sampleCount":1,"editMode":"inpainting-remove","editSteps":20}})");

    h.fake.script("POST", edit_path, ScriptedReply::json(200, reply));
    const AiToolResult inserted =
        h.call("imagen_inpaint_insert", R"({"image_base64":"YWJj","mask_base64":"eHk=","prompt":"a hat"})");
    ASSERT_TRUE(inserted.success) << shown(inserted);
    // With the same image and mask as the removal, the differences are the caller's prompt, the
    // edit mode and the step count.
    EXPECT_EQ(h.last_body(),
              R"({"instances":[{"prompt":"a hat","image":{"bytesBase64Encoded":"YWJj"},"mask":{"bytesBase64Encoded":"eHk="}}],"parameters":{"sampleCount":1,"editMode":"inpainting-insert","editSteps":35}})");
    EXPECT_NE(shown(inserted).find("filename='inpainted_insert'"), std::string::npos);
}

TEST(ImagenReplies, FailuresOfTheImageReply) {
    struct Case {
        int status;
        std::string body;
        std::string error;
    };
    // An absent predictions array and an empty one give the same error, while a prediction without
    // bytes has its own. An error object counts as failure even with status 200. "Y" cannot be
    // decoded, as a single base64 character holds less than one byte.
    const std::vector<Case> cases = {
        {200, R"({"predictions":[]})", "No image generated"},
        {200, R"({})", "No image generated"},
        {200, R"({"predictions":[{}]})", "No image data"},
        {200, R"({"error":{"message":"m"}})", "API error: m"},
        {503, "x", "Imagen API error 503 Service Unavailable: x"},
        {200, R"({"predictions":[{"bytesBase64Encoded":"Y"}]})", "Failed to decode: invalid padding"},
    };
    GenerationHarness h;
    for (const auto& c : cases) {
        h.fake.script("POST", generate_path, ScriptedReply::json(c.status, c.body));
        EXPECT_EQ(shown(h.call("imagen_generate", R"({"prompt":"p"})")), "error: " + c.error) << c.body;
    }
    // The same harness now succeeds, so the failures before it left nothing behind that spoils a
    // later call. With no mimeType in the reply the result says image/png.
    h.fake.script("POST", generate_path, ScriptedReply::json(200, R"({"predictions":[{"bytesBase64Encoded":"YWJj"}]})"));
    EXPECT_EQ(shown(h.call("imagen_generate", R"({"prompt":"p"})")),
              R"({"bytes":3,"image_base64":"YWJj","mime_type":"image/png","next_action":"Call import_generated_media with content_base64=image_base64, media_type='image', filename='generated_image' to add this to the timeline"})");
}

TEST(ImageTools, ChecksComeBeforeAnyRequest) {
    GenerationHarness h;
    struct Case {
        std::string tool;
        std::string arguments;
        std::string error;
    };
    // Where several arguments are wrong, the first check decides the message. Missing fields are
    // reported in the order image, mask, prompt, and the image is decoded before the mask: with
    // "YQ=" for both, only the image is named.
    const std::vector<Case> cases = {
        {"imagen_generate", "{}", "Missing prompt"},
        {"imagen_inpaint_insert", R"({"mask_base64":"YQ==","prompt":"p"})", "Missing image_base64"},
        {"imagen_inpaint_insert", R"({"image_base64":"YQ==","prompt":"p"})", "Missing mask_base64"},
        {"imagen_inpaint_insert", R"({"image_base64":"YQ==","mask_base64":"YQ=="})", "Missing prompt"},
        {"imagen_inpaint_insert", R"({"image_base64":"YWJj","mask_base64":"YQ=","prompt":"p"})",
         "Failed to decode mask: invalid padding"},
        {"imagen_inpaint_insert", R"({"image_base64":"YQ=","mask_base64":"YQ=","prompt":"p"})",
         "Failed to decode image: invalid padding"},
        {"imagen_inpaint_remove", R"({"image_base64":"YQ=="})", "Missing mask_base64"},
        {"imagen_replace_background", R"({"image_base64":"YQ=="})", "Missing new_background"},
        {"edit_image_natural", R"({"image_base64":"YQ=="})", "Missing instruction"},
        {"blur_background", "{}", "Missing image_base64"},
        {"blur_background", R"({"image_base64":"%%%="})", "Failed to decode image: invalid character at offset 0"},
        {"remove_from_image", R"({"image_base64":"YQ=="})", "Missing object_description"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shown(h.call(c.tool, c.arguments)), "error: " + c.error) << c.tool << " " << c.arguments;
    }

    // Dropping both clients switches the test to unconfigured providers, so this must follow the
    // argument cases above.
    h.brain.provider_clients.imagen.reset();
    h.brain.provider_clients.nano_banana.reset();
    for (const auto* tool : {"imagen_generate", "imagen_inpaint_insert", "imagen_inpaint_remove",
                             "imagen_replace_background"}) {
        // Empty arguments would otherwise give "Missing prompt" or a similar message, so this
        // answer shows that the client is checked before the arguments.
        EXPECT_EQ(shown(h.call(tool, "{}")), "error: Imagen not configured") << tool;
        // Calls the tool function directly; its error has no "error: " prefix, which belongs to
        // the harness's shown text.
        EXPECT_EQ(run_on_engine(ve_brain::imagen_generate(h.brain, parsed("{}"))).error(), "Imagen not configured");
    }
    for (const auto* tool : {"edit_image_natural", "blur_background", "remove_from_image"}) {
        EXPECT_EQ(shown(h.call(tool, "{}")), "error: Nano Banana not configured") << tool;
    }
    EXPECT_EQ(run_on_engine(ve_brain::blur_background(h.brain, parsed("{}"))).error(), "Nano Banana not configured");
    // Covers the whole test: neither the rejected arguments nor the absent clients led to a
    // request.
    EXPECT_EQ(h.fake.request_count(), 0u);
}

}  // namespace
