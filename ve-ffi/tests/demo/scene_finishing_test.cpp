/*
 * Runs small HTML documents through the scene finishing and compares the resulting text. Finishing
 * swaps image tokens for base64 data URLs and puts a policy element at a point looked up in the
 * replaced text, so most expected values here are the policy joined with pieces of the input. A
 * plain pass-by-pass replacement serves as the reference for token order. The other tests cover
 * which image files become URLs at all: by extension, size, kind of file and, for a logo, whether
 * it stays inside the repository.
 */
#include "ve_ffi/demo/scene_finishing.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "demo_test_support.hpp"
#include "ve_core/base64.hpp"
#include "ve_core/log.hpp"

namespace ve_ffi::demo {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

// A std::string, so that the expected texts below can be joined with +.
const std::string policy(policy_element);

// What sequential plain-text passes give, the way the finishing is described.
std::string replaced_pass_by_pass(std::string doc, const std::vector<TokenImage>& images) {
    // The order of the images matters: each pass reads what the one before it wrote, so an earlier
    // token takes characters that a later one would have needed.
    for (const auto& image : images) {
        std::string out;
        std::size_t from = 0;
        // Matches don't overlap, because the search goes on behind the last one. In
        // "__KESTROVA_LOGO__KESTROVA_LOGO__KESTROVA_LOGO__" the first match takes 17 characters
        // with both underscores on its right, the middle word is left bare, and the last one
        // matches: URL, "KESTROVA_LOGO", URL.
        for (std::size_t at = doc.find(image.token); at != std::string::npos; at = doc.find(image.token, from)) {
            out.append(doc, from, at - from);
            out += image.url;
            from = at + image.token.size();
        }
        out.append(doc, from);
        doc = std::move(out);
    }
    return doc;
}

TEST(SceneFinishing, PolicyElementIsTheFixedText) {
    // The size checks in the tests below count on these 281 bytes, so a change to the policy text
    // has to be carried over to them.
    EXPECT_EQ(policy.size(), 281u);
    EXPECT_TRUE(policy.starts_with("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "));
    EXPECT_TRUE(policy.ends_with("form-action 'none'\">"));
}

TEST(SceneFinishing, PolicyGoesIntoTheRealHead) {
    struct Case {
        std::string document;
        std::string expected;
    };
    // The policy goes behind a complete head tag, else behind a complete html tag, else to the
    // very front. Tag names match in either case and must end there, so header, head-line and
    // html-preview don't count. A head tag without its ">" doesn't count either, while a line
    // break after the name or a self-closing "/>" is fine.
    const std::vector<Case> cases = {
        {"<!DOCTYPE html><HTML><HEAD data-x=\"1\"><title>t</title></HEAD></HTML>",
         "<!DOCTYPE html><HTML><HEAD data-x=\"1\">" + policy + "<title>t</title></HEAD></HTML>"},
        {"<html lang=\"en\"><body>x</body></html>", "<html lang=\"en\">" + policy + "<body>x</body></html>"},
        {"<p>x</p>", policy + "<p>x</p>"},
        {"<html><body>a <head", "<html>" + policy + "<body>a <head"},
        {"<html><body><header class=\"top\">Hi</header></body></html>",
         "<html>" + policy + "<body><header class=\"top\">Hi</header></body></html>"},
        {"<head-line>x</head-line>", policy + "<head-line>x</head-line>"},
        {"<html-preview><head>", "<html-preview><head>" + policy},
        {"<head\n data-a>x", "<head\n data-a>" + policy + "x"},
        {"<html><head", "<html>" + policy + "<head"},
        {"", policy},
        {"<head/>", "<head/>" + policy},
    };
    for (const auto& c : cases) {
        const std::string out = finish_scene_html(c.document, std::nullopt, "/", {});
        EXPECT_EQ(out, c.expected) << c.document;
        // With no images given, the policy is the only thing added, so the length grows by exactly
        // its 281 bytes.
        EXPECT_EQ(out.size(), c.document.size() + 281) << c.document;
    }
}

TEST(SceneFinishing, PassesReplaceInOrderAndNeverAcrossEachOther) {
    const std::string logo_url = "data:image/png;base64,TE9HTw==";
    const std::string r1 = "data:image/png;base64,UjE=";
    const std::string r2 = "data:image/gif;base64,UjI=";
    const std::vector<std::string> documents = {
        "<html><head></head>__KESTROVA_LOGO__ a __KESTROVA_LOGO__</html>",
        // The reference token shares its leading "__" with the logo token before it.
        "__KESTROVA_LOGO__KESTROVA_REFERENCE_1__",
        "__KESTROVA_REFERENCE_1__KESTROVA_REFERENCE_2__ and __KESTROVA_REFERENCE_2__",
        "__KESTROVA_LOGO__KESTROVA_LOGO__KESTROVA_LOGO__",
        "<head>__KESTROVA_REFERENCE_12__ __KESTROVA_REFERENCE_1_ __kestrova_logo__</head>",
    };
    // The sets differ in which tokens are known. For "__KESTROVA_LOGO__KESTROVA_REFERENCE_1__" the
    // first set lets the logo take the shared underscores, which leaves "KESTROVA_REFERENCE_1__"
    // as text; the second set has no logo, so the reference matches and "__KESTROVA_LOGO" stays.
    const std::vector<std::vector<TokenImage>> image_sets = {
        {{"__KESTROVA_LOGO__", logo_url}, {"__KESTROVA_REFERENCE_1__", r1}, {"__KESTROVA_REFERENCE_2__", r2}},
        {{"__KESTROVA_REFERENCE_1__", r1}, {"__KESTROVA_REFERENCE_2__", r2}},
        {{"__KESTROVA_LOGO__", logo_url}, {"__KESTROVA_REFERENCE_2__", r2}},
    };
    for (const auto& doc : documents) {
        for (const auto& images : image_sets) {
            const std::string replaced = replaced_pass_by_pass(doc, images);
            const std::string out = finish_with_images(doc, images, default_scene_document_limit);
            // The point is looked up in the text after replacement, since offsets in the original
            // document shift as soon as a URL takes the place of a token.
            const std::size_t at = policy_insertion_point(replaced);
            EXPECT_EQ(out, replaced.substr(0, at) + policy + replaced.substr(at)) << doc;
        }
    }
}

TEST(SceneFinishing, ImagesReplaceTheirTokensAndUnreadableOnesLeaveThem) {
    TempFolder dir;
    dir.write("repo/brand/Logo.PNG", "abc");
    dir.write("r2.png", "ab");
    const std::string doc =
        "<head></head>__KESTROVA_LOGO__|__KESTROVA_REFERENCE_1__|__KESTROVA_REFERENCE_2__|__KESTROVA_REFERENCE_3__";
    // References are numbered by position, starting at 1. The missing first file keeps its number,
    // so r2.png still fills token 2, and token 3 stays because there is no third path.
    const std::vector<std::string> refs = {(dir.path / "gone.png").string(), (dir.path / "r2.png").string()};
    const std::string out = finish_scene_html(doc, std::string("brand/Logo.PNG"), (dir.path / "repo").string(), refs);
    EXPECT_EQ(out, "<head>" + policy +
                       "</head>data:image/png;base64,YWJj|__KESTROVA_REFERENCE_1__|data:image/png;base64,YWI=|"
                       "__KESTROVA_REFERENCE_3__");

    // An absolute logo path stands for itself; an svg logo is not embedded.
    const std::string absolute = (dir.path / "r2.png").string();
    EXPECT_EQ(finish_scene_html("__KESTROVA_LOGO__", absolute, "/elsewhere", {}), policy + "data:image/png;base64,YWI=");
    dir.write("repo/logo.svg", "<svg/>");
    EXPECT_EQ(finish_scene_html("__KESTROVA_LOGO__", std::string("logo.svg"), (dir.path / "repo").string(), {}),
              policy + "__KESTROVA_LOGO__");
    EXPECT_EQ(finish_scene_html("__KESTROVA_LOGO__", std::nullopt, (dir.path / "repo").string(), {}),
              policy + "__KESTROVA_LOGO__");
}

TEST(SceneFinishing, ALogoThatLinksOutOfTheRepositoryIsSkippedAndLogged) {
    TempFolder dir;
    dir.write("secret.png", "secret");
    dir.write("repo/public/real.png", "ok");
    dir.write("repo/public/drawing.svg", "<svg/>");
    const auto repo = dir.path / "repo";
    // Three ways out through links: an absolute target, a relative one that climbs from
    // repo/public to the folder above repo, and a linked directory in the middle of the path.
    std::filesystem::create_symlink(dir.path / "secret.png", repo / "public" / "logo.png");
    std::filesystem::create_symlink("../../secret.png", repo / "public" / "relative.png");
    std::filesystem::create_directory_symlink(dir.path, repo / "brand");
    std::filesystem::create_symlink("real.png", repo / "public" / "alias.png");
    // The link's name says png but its target is an svg, which is not embedded; this shows that a
    // logo's type comes from the resolved file.
    std::filesystem::create_symlink("drawing.svg", repo / "public" / "looks.png");

    // All four paths end at the same existing secret.png, a type that would otherwise be embedded,
    // so only its place outside the repository can keep the token unreplaced.
    for (const char* logo : {"public/logo.png", "public/relative.png", "brand/secret.png", "../secret.png"}) {
        ve_core::log::Capture capture;
        EXPECT_EQ(finish_scene_html("__KESTROVA_LOGO__", std::string(logo), repo.string(), {}),
                  policy + "__KESTROVA_LOGO__")
            << logo;
        EXPECT_TRUE(capture.contains("ve_ffi::demo", spdlog::level::warn,
                                     "the logo \"" + std::string(logo) +
                                         "\" is not embedded: it leads outside the repository"))
            << logo;
    }
    // A link inside the repository is followed, and the file it names decides the type.
    EXPECT_EQ(finish_scene_html("__KESTROVA_LOGO__", std::string("public/alias.png"), repo.string(), {}),
              policy + "data:image/png;base64,b2s=");
    EXPECT_EQ(finish_scene_html("__KESTROVA_LOGO__", std::string("public/looks.png"), repo.string(), {}),
              policy + "__KESTROVA_LOGO__");
}

TEST(ImageDataUrl, TypesByExtension) {
    TempFolder dir;
    struct Case {
        std::string name;
        std::optional<std::string> expected;
    };
    // Only the last extension counts, in either case, so "f.png.txt" gives nothing. For
    // std::filesystem ".png" is a name without an extension, so it gives nothing as well.
    const std::vector<Case> cases = {
        {"a.JPEG", "data:image/jpeg;base64,YWJj"}, {"b.jpg", "data:image/jpeg;base64,YWJj"},
        {"c.webp", "data:image/webp;base64,YWJj"}, {"d.Gif", "data:image/gif;base64,YWJj"},
        {"e.png", "data:image/png;base64,YWJj"},   {"logo.svg", std::nullopt},
        {"logo", std::nullopt},                    {"x.bmp", std::nullopt},
        {".png", std::nullopt},                    {"f.png.txt", std::nullopt},
    };
    for (const auto& c : cases) {
        // Each file holds the same three bytes, so the results can differ only through the name.
        dir.write(c.name, "abc");
        EXPECT_EQ(image_data_url(dir.path / c.name), c.expected) << c.name;
    }
    EXPECT_EQ(image_data_url(dir.path / "missing.png"), std::nullopt);
    EXPECT_EQ(image_data_url(dir.path), std::nullopt);
    dir.write("empty.png", "");
    // An empty file is still an image here: its URL has the prefix and no data, which is not the
    // same as no URL.
    EXPECT_EQ(image_data_url(dir.path / "empty.png"), "data:image/png;base64,");
    // Called directly, the function takes the type from the name it is given, so a link named .gif
    // to a .png file gives image/gif. This differs from a logo, whose links are resolved first.
    fs::create_symlink(dir.path / "e.png", dir.path / "link.gif");
    EXPECT_EQ(image_data_url(dir.path / "link.gif"), "data:image/gif;base64,YWJj");
}

TEST(ImageDataUrl, SizeLimitIsInclusive) {
    TempFolder dir;
    dir.write("max.png", std::string(max_image_bytes, 'x'));
    dir.write("over.png", std::string(max_image_bytes + 1, 'x'));
    auto url = image_data_url(dir.path / "max.png");
    ASSERT_TRUE(url.has_value());
    // The prefix "data:image/png;base64," is 22 characters. Base64 writes 4 characters for each
    // started group of 3 bytes, so 11'184'812 characters are 2'796'203 groups, which puts
    // max_image_bytes between 8'388'607 and 8'388'609.
    EXPECT_EQ(url->size(), 22u + 11'184'812u);
    EXPECT_EQ(image_data_url(dir.path / "over.png"), std::nullopt);
}

TEST(ImageDataUrl, PipesAndDevicesGiveNothingAtOnce) {
    TempFolder dir;
    // Both names end in .png, so the extension lets them through and the kind of file has to
    // decide. Reading /dev/zero would never reach an end.
    ASSERT_EQ(::mkfifo((dir.path / "f.png").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir.path / "z.png");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(image_data_url(dir.path / "f.png"), std::nullopt);
    EXPECT_EQ(image_data_url(dir.path / "z.png"), std::nullopt);
    // A pipe with no writer would block a reader for good; the bound only tells
    // that from a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

TEST(SceneFinishing, ReplacementsStopAtTheDocumentLimit) {
    TempFolder dir;
    dir.write("logo.png", std::string(100'000, 'L'));
    std::string doc = "<head></head>";
    for (int i = 0; i < 200; ++i) doc += "<img src=\"__KESTROVA_LOGO__\">";
    // finish_scene_html takes no limit of its own, so the limit is lowered to 1 MiB through this
    // object, which has to stay alive during the call.
    testing::ScopedSceneDocumentLimit limit(std::size_t{1} << 20);
    const std::string out = finish_scene_html(doc, (dir.path / "logo.png").string(), "/", {});
    // The limit covers the document with its images; the policy comes on top, hence the extra 281.
    EXPECT_LE(out.size(), (std::size_t{1} << 20) + 281);
    const std::size_t url_size = 22 + ve_core::base64::encoded_size(100'000);
    // As many as fit, in order; the rest keep their token.
    const std::size_t fit = ((std::size_t{1} << 20) - doc.size()) / (url_size - 17);
    EXPECT_EQ(test::count_of(out, "data:image/png;base64,"), fit);
    EXPECT_EQ(test::count_of(out, "__KESTROVA_LOGO__"), 200 - fit);
    EXPECT_LT(out.find("data:image/png"), out.find("__KESTROVA_LOGO__"));
}

}  // namespace
}  // namespace ve_ffi::demo
