/*
 * Pins down the text that describes an operation's interface and the 16-bit checksum that goes
 * with it. Literal signatures fix the spelling, the exported checksum functions are compared with
 * the compile-time values, and two altered operations show that field order and argument names
 * both count. Any change to the spelling therefore moves checksums.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "ve_ffi/checksum.hpp"
#include "ve_ffi/operations.hpp"
#include "ve_ffi/reelcore.h"

namespace ve_ffi {
namespace {

// 0x29B1 is the published check value of this CRC variant for the nine digits, so a wrong
// polynomial, start value or bit order fails here.
TEST(Checksum, CrcIsTheCcittFalseVariant) {
    Crc16 crc;
    crc("123456789");
    EXPECT_EQ(crc.value(), 0x29B1);
}

// The form is name(argument:type,...)->result!error. A void result is spelled none, and an
// operation that cannot fail has never as its error.
TEST(Checksum, SignatureSpellsArgumentsResultAndFailability) {
    EXPECT_EQ(signature_text<op::rename_project>(),
              "rename_project(path:string,new_name:string)->none!FfiError{Io(string),Parse(string)}");
    EXPECT_EQ(signature_text<op::vc_branches>(), "vc_branches(project_path:string)->sequence<string>!never");
    EXPECT_EQ(signature_text<op::project_preview_media>(),
              "project_preview_media(project_path:string)->optional<string>!never");
    EXPECT_TRUE(signature_text<op::brain_send>().starts_with(
        "brain_send(project_path:string,message:string,playhead:float64,playing:bool)->FfiBrainReply{text:string,"));
}

TEST(Checksum, RecordsAreSpelledOutRecursively) {
    auto text = signature_text<op::demo_plan>();
    EXPECT_NE(text.find("brief:FfiBrief{name:string,tagline:optional<string>"), std::string::npos);
    EXPECT_NE(text.find("colors:sequence<FfiColor{name:string,hex:string}>"), std::string::npos);
    EXPECT_NE(text.find("scenes:sequence<FfiDemoScene{id:uint32,kind:string"), std::string::npos);
}

TEST(Checksum, ExportedValuesAreTheTableValues) {
    EXPECT_EQ(ve_ffi_checksum_save_timeline(), checksum<op::save_timeline>());
    EXPECT_EQ(ve_ffi_checksum_settings_set(), checksum<op::settings_set>());
    EXPECT_EQ(ve_ffi_checksum_engine_version(), checksum<op::engine_version>());
    EXPECT_EQ(ve_ffi_checksum_demo_plan(), checksum<op::demo_plan>());
}

// The settings record with two fields swapped, under the same name.
struct MovedSettings {
    static constexpr std::string_view record_name = "FfiSettings";
    // Replays the real field list, so fields added to FfiSettings later are carried along and only
    // the place of auto_save differs.
    template <class V>
    static constexpr void describe(V&& v) {
        bool swapped = false;
        FfiSettings::describe([&](auto kind, std::string_view field) {
            if (field == "auto_save") return;  // written after the theme's neighbour below
            v(kind, field);
            // The held-back field is emitted right after auto_save_interval. The two records
            // differ only if auto_save does not already stand there in FfiSettings.
            if (field == "auto_save_interval" && !swapped) {
                swapped = true;
                v(std::type_identity<Bool>{}, "auto_save");
            }
        });
    }
};

// Keeps the name settings_get, so the operation name cannot be what makes the checksum differ.
struct SettingsGetMoved {
    static constexpr std::string_view name = "settings_get";
    using Result = MovedSettings;
    static constexpr bool fails = false;
    using Args = std::tuple<>;
    static constexpr std::size_t arity = 0;
    static constexpr std::array<std::string_view, 0> arg_names{};
};

// Carries the unmodified FfiSettings, so here it is the argument name that has to move the
// checksum.
struct SettingsSetRenamed {
    static constexpr std::string_view name = "settings_set";
    using Result = void;
    static constexpr bool fails = true;
    using Args = std::tuple<FfiSettings>;
    static constexpr std::size_t arity = 1;
    static constexpr std::array<std::string_view, 1> arg_names{"settings"};
};

TEST(Checksum, MovingAFieldChangesTheOperationsThatCarryTheRecord) {
    EXPECT_NE(checksum<SettingsGetMoved>(), checksum<op::settings_get>());
    EXPECT_NE(checksum<SettingsSetRenamed>(), checksum<op::settings_set>());
    // Only settings_get and settings_set carry the record or an argument named v,
    // so no other checksum can move with them.
    int carriers = 0;
    int named_v = 0;
    for_each_operation([&](auto t) {
        using Op = typename decltype(t)::type;
        auto text = signature_text<Op>();
        // The opening brace makes this match the spelled-out record and not a longer name that
        // begins the same way. An operation counts once, however often it holds the record.
        carriers += text.find("FfiSettings{") != std::string::npos;
        for (auto name : Op::arg_names) named_v += name == "v";
    });
    EXPECT_EQ(carriers, 2);
    EXPECT_EQ(named_v, 1);
}

}  // namespace
}  // namespace ve_ffi
