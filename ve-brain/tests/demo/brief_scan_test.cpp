/*
 * Checks scan_repository and the JSON form of its ProductBrief against small repositories written
 * into temporary folders. The tests write files, scan, and compare single fields, which fixes
 * which source wins when several could supply the same field. Later tests cover the limits on
 * colours, the exact JSON text with its round trip, and that a repeated scan gives the same
 * result. Where the folder name matters, a named subfolder is scanned instead of the temporary
 * folder itself.
 */
#include "ve_brain/demo/brief_scan.hpp"

#include <gtest/gtest.h>

#include "ve_brain/demo/component_sources.hpp"
#include "ve_brain/demo/ui_files.hpp"
#include "ve_test/temp_dir.hpp"

namespace ve_brain::demo {
namespace {

// Scans the temporary folder itself, so a brief without a title or package name takes its name
// from that folder.
ProductBrief scan(const ve_test::TempDir& tmp) { return scan_repository(tmp.path().string()); }

TEST(BriefScan, NameComesFromTheReadmeTitleThenThePackageThenTheFolder) {
    ve_test::TempDir tmp;
    // The package name is tidied before use: "@acme/orbit-web" loses its scope and "-web" and
    // gains a capital, giving "Orbit". The description loses its outer spaces.
    tmp.write("package.json", R"({"name": "@acme/orbit-web", "description": "  Demos.  "})");
    tmp.write("README.md", "# Orbit Studio\n");
    EXPECT_EQ(scan(tmp).name, "Orbit Studio");
    EXPECT_EQ(scan(tmp).description, "Demos.");
    tmp.write("README.md", "Intro without a title\n");
    EXPECT_EQ(scan(tmp).name, "Orbit");

    ve_test::TempDir bare;
    // A folder name is used as it stands, without the tidying given to package names, and a
    // trailing slash makes no difference.
    const auto folder = bare.mkdir("orbit-demo");
    EXPECT_EQ(scan_repository(folder.string()).name, "orbit-demo");
    EXPECT_EQ(scan_repository(folder.string() + "/").name, "orbit-demo");
    EXPECT_EQ(name_from_path("/"), "Product");
    EXPECT_EQ(name_from_path("/home/u/orbit/"), "orbit");
    EXPECT_EQ(name_from_path("/home/u/.."), "Product");
    // The explicit length of 7 covers the six bytes of "/home/" and the byte 0xFF. That byte is
    // not valid UTF-8, so the fallback name is used.
    EXPECT_EQ(name_from_path(std::string("/home/\xff", 7)), "Product");
}

TEST(BriefScan, StackFromDependenciesThenOtherManifests) {
    struct Case {
        const char* package;
        std::vector<const char*> files;
        std::optional<std::string> stack;
    };
    // The order of precedence is what these rows fix. "next" beats "react" even from
    // devDependencies, pubspec.yaml beats Cargo.toml, and Cargo.toml beats go.mod. A manifest may
    // lie in a subfolder, as Package.swift does. The trailing x makes one package.json invalid, so
    // go.mod decides there, while a valid one with a known dependency wins over Cargo.toml.
    const Case cases[] = {
        {R"({"dependencies": {"react": "1"}, "devDependencies": {"next": "1"}})", {}, "next"},
        {R"({"dependencies": {"expo": "1"}})", {}, "react-native"},
        {R"({"dependencies": {"@sveltejs/kit": "1"}})", {}, std::nullopt},
        {nullptr, {"pubspec.yaml", "Cargo.toml"}, "flutter"},
        {nullptr, {"Cargo.toml", "go.mod"}, "rust"},
        {nullptr, {"ios/App/Package.swift"}, "swift"},
        {R"({"dependencies": {"vue": "1"}} x)", {"go.mod"}, "go"},
        {R"({"dependencies": {"react": "1"}})", {"Cargo.toml"}, "react"},
    };
    for (const auto& c : cases) {
        ve_test::TempDir tmp;
        if (c.package != nullptr) tmp.write("package.json", c.package);
        // The content "x" is no valid manifest, so the file name alone has to decide the stack.
        for (const char* f : c.files) tmp.write(f, "x");
        // The message falls back to files[0], so a row without a package must list at least one
        // file.
        EXPECT_EQ(scan(tmp).stack, c.stack) << (c.package ? c.package : c.files[0]);
    }
}

TEST(BriefScan, BadManifestsContributeNothing) {
    // Well-formed JSON with 200 nested arrays, so it can be refused only for its depth, not for
    // its syntax.
    std::string deep = R"({"name": "deep", "x": )";
    for (int i = 0; i < 200; ++i) deep += "[";
    for (int i = 0; i < 200; ++i) deep += "]";
    deep += "}";
    // The padding alone is 524,288 bytes and the rest of the object takes the file above that
    // size.
    std::string big = R"({"name": "big", "pad": ")" + std::string(524'288, ' ') + "\"}";
    for (const std::string& text : {std::string(R"({"name": "trail"} x)"), deep, big}) {
        ve_test::TempDir tmp;
        // A folder with a known name shows that the manifest was ignored: the result is "folder",
        // not "trail", "deep" or "big".
        const auto repo = tmp.mkdir("folder");
        tmp.write("folder/package.json", text);
        EXPECT_EQ(scan_repository(repo.string()).name, "folder");
    }
}

TEST(BriefScan, ReadmeGivesTaglineDescriptionAndFeatures) {
    ve_test::TempDir tmp;
    // Mixes CRLF and LF line ends. The badge line is passed over, so the first prose line becomes
    // the tagline. Under Key Features the "-" and "*" items count and lose their bold marks, while
    // "+" and numbered items do not. Nine items qualify and eight are kept, so "Nine" is dropped,
    // and the Install heading ends the list.
    tmp.write("README.md",
              "# Orbit\r\n\r\n[![CI](b.svg)](ci)\nPlan demos fast.\nMore.\n\n## Key Features\n"
              "- One\n- Two\n* **Three**\n+ plus\n1. numbered\n- Four\n- Five\n- Six\n- Seven\n- Eight\n- Nine\n"
              "## Install\n- not a feature\n#### Deep\n");
    tmp.write("docs/readme-extra.md", "# Never read\n");
    auto brief = scan(tmp);
    EXPECT_EQ(brief.name, "Orbit");
    EXPECT_EQ(brief.tagline, "Plan demos fast.");
    // The line that became the tagline is not repeated as the description.
    EXPECT_FALSE(brief.description);
    EXPECT_EQ(brief.features,
              (std::vector<std::string>{"One", "Two", "Three", "Four", "Five", "Six", "Seven", "Eight"}));

    // At 121 characters the line is too long for a tagline and becomes the description instead.
    const std::string long_line(121, 'w');
    tmp.write("README.md", "# Orbit\n" + long_line + "\n");
    EXPECT_EQ(scan(tmp).description, long_line);
    EXPECT_FALSE(scan(tmp).tagline);
    // The package description takes precedence over the README line, which is then dropped and not
    // moved to the tagline.
    tmp.write("package.json", R"({"description": "From the package."})");
    brief = scan(tmp);
    EXPECT_EQ(brief.description, "From the package.");
    EXPECT_FALSE(brief.tagline);

    // A README that exists only under docs does not supply the title.
    ve_test::TempDir docs_only;
    docs_only.write("docs/README.md", "# Docs Title\n");
    EXPECT_NE(scan(docs_only).name, "Docs Title");
}

TEST(BriefScan, CollectsDesignTokens) {
    ve_test::TempDir tmp;
    // Hex colours need 3, 4, 6 or 8 digits and are stored in lower case, so #abcde and #ggg are
    // dropped. The name colors.brand is replaced by the numbered "color-1". Of the fonts, var() is
    // ignored and "inter" counts as a repeat of "Inter". The calc() radius is ignored, and the
    // others keep their file order.
    tmp.write("theme.css",
              ":root {\n  --primary: #3B82F6;\n  background: hsl(220 14% 96%);\n  font-family: 'Inter', sans-serif;\n"
              "  --radius: 0.5rem;\n  --font-mono: var(--f);\n  --font-sans: \"inter\";\n"
              "  border-radius: calc(0.5rem - 1px);\n  --rounded-lg: 12px;\n  --radius-md: 0.75rem;\n"
              "  --odd: #abcde; --grey: #ggg; --short: #ABCD; --long: #ABCDEF12;\n  colors.brand: #112233;\n}\n");
    // The key is the innermost name, "500", without the enclosing "brand".
    tmp.write("tailwind.config.js", "module.exports = { brand: { 500: '#123456' } }\n");
    // A second value for primary in a deeper file must not replace the first.
    tmp.write("later/theme.css", "--primary: #000000;\n");
    const auto tokens = scan(tmp).tokens;
    const std::map<std::string, std::string> colours = {
        {"500", "#123456"},    {"background", "hsl(220 14% 96%)"}, {"color-1", "#112233"},
        {"long", "#abcdef12"}, {"primary", "#3b82f6"},             {"short", "#abcd"},
    };
    EXPECT_EQ(tokens.colors, colours);
    EXPECT_EQ(tokens.fonts, (std::vector<std::string>{"Inter"}));
    EXPECT_EQ(tokens.radii, (std::vector<std::string>{"0.5rem", "12px", "0.75rem"}));
}

TEST(BriefScan, KeepsTheFirstSixteenOfTheFirstThirtyTwoColours) {
    ve_test::TempDir tmp;
    std::string css;
    // Names run down from c139 to c100, so file order and byte order are opposite and the test can
    // tell which one each limit uses. The first sixteen in the file would have been c139 to c124.
    for (int i = 0; i < 40; ++i) css += "--c" + std::to_string(139 - i) + ": #000000;\n";
    tmp.write("tokens.css", css);
    const auto colours = scan(tmp).tokens.colors;
    ASSERT_EQ(colours.size(), colours_kept);
    // Collected: c139 down to c108; kept: the 16 first in byte order.
    EXPECT_EQ(colours.begin()->first, "c108");
    EXPECT_EQ(colours.rbegin()->first, "c123");
}

TEST(BriefScan, PicksALogo) {
    // The files are written in an order unlike their rank, so the choice cannot come from the
    // order of creation. A logo beats an icon, an icon beats favicon.ico, and an .ico file alone
    // gives no logo.
    ve_test::TempDir both;
    both.write("public/favicon.ico", "x");
    both.write("brand/logo.png", "x");
    both.write("public/icon-192.png", "x");
    EXPECT_EQ(scan(both).logo, "brand/logo.png");
    ve_test::TempDir icon;
    icon.write("public/icon-192.png", "x");
    icon.write("public/favicon.ico", "x");
    EXPECT_EQ(scan(icon).logo, "public/icon-192.png");
    ve_test::TempDir ico;
    ico.write("favicon.ico", "x");
    EXPECT_FALSE(scan(ico).logo);
}

TEST(BriefJson, WritesThePrettyFormExactly) {
    ProductBrief bare;
    bare.name = "Orbit";
    // Unset fields are left out completely, but tokens is written even when it is empty.
    EXPECT_EQ(brief_json(bare).value(), "{\n  \"name\": \"Orbit\",\n  \"tokens\": {}\n}");

    ProductBrief full = bare;
    full.tagline = "Plan demos fast.";
    full.stack = "next";
    full.tokens.colors["primary"] = "#3b82f6";
    full.tokens.fonts = {"Inter"};
    full.features = {"Fast"};
    full.logo = "brand/logo.png";
    const char* expected = R"({
  "name": "Orbit",
  "tagline": "Plan demos fast.",
  "stack": "next",
  "tokens": {
    "colors": {
      "primary": "#3b82f6"
    },
    "fonts": [
      "Inter"
    ]
  },
  "features": [
    "Fast"
  ],
  "logo": "brand/logo.png"
})";
    const auto text = brief_json(full).value();
    EXPECT_EQ(text, expected);
    // Reading the text back must give an equal brief, including the radii, which are empty and so
    // absent from the text.
    EXPECT_EQ(read_brief_json(text).value(), full);
}

TEST(BriefScan, NeverFailsAndRepeatsItself) {
    ve_test::TempDir tmp;
    const auto repo = tmp.mkdir("orbit");
    tmp.write("orbit/package.json", R"({"name": "orbit-web", "dependencies": {"next": "14", "react": "18"}})");
    tmp.write("orbit/README.md", "# Orbit\n\nPlan demos fast.\n\n## Features\n- Fast\n");
    tmp.write("orbit/src/app/globals.css", ":root { --primary: #3B82F6; --radius: 0.5rem; }\n");
    tmp.write("orbit/src/app/dashboard/page.tsx", "export default function Page() { return null }\n");
    tmp.write("orbit/src/components/ui/button.tsx", "export const Button = 1\n");
    tmp.write("orbit/public/logo.svg", "<svg/>");
    // Two separate scans of an unchanged tree are compared as text, so a result that depended on
    // directory order could show up here.
    const auto first = brief_json(scan_repository(repo.string())).value();
    EXPECT_EQ(first, brief_json(scan_repository(repo.string())).value());
    EXPECT_EQ(list_ui_files(repo), list_ui_files(repo));
    EXPECT_EQ(collect_components(repo, grounding_budget_bytes), collect_components(repo, grounding_budget_bytes));
    EXPECT_NE(first.find("\"stack\": \"next\""), std::string::npos);

    // A missing path and a path to a regular file both still give a brief. Comparing with one that
    // has only its name set proves that the other fields kept their defaults.
    for (const std::string& path : {(tmp.path() / "missing").string(), (tmp.path() / "orbit/README.md").string()}) {
        const auto brief = scan_repository(path);
        ProductBrief only_name;
        only_name.name = brief.name;
        EXPECT_EQ(brief, only_name) << path;
    }
}

}  // namespace
}  // namespace ve_brain::demo
