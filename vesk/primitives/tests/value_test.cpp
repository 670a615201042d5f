#include "vesk/primitives/value.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "vesk/primitives/fatal.hpp"

namespace vesk {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(VeskValueEq, ScalarsAndCrossVariant) {
    EXPECT_NE(VeskValue(kNaN), VeskValue(kNaN));
    EXPECT_EQ(VeskValue(0.0), VeskValue(-0.0));
    EXPECT_NE(VeskValue(std::int64_t{1}), VeskValue(1.0));
    EXPECT_NE(VeskValue::string("1"), VeskValue::binary({0x31}));
    EXPECT_EQ(VeskValue(), VeskValue(VeskValue::Null{}));
    EXPECT_NE(VeskValue(true), VeskValue(false));
    EXPECT_NE(VeskValue(), VeskValue(false));
    EXPECT_EQ(VeskValue::string("abc"), VeskValue::string("abc"));
    EXPECT_EQ(VeskValue::binary({1, 2}), VeskValue::binary({1, 2}));
    EXPECT_NE(VeskValue::binary({1, 2}), VeskValue::binary({1, 2, 3}));
}

TEST(VeskValueEq, MapsAndLists) {
    VeskValueMap ab;
    ab.emplace("a", VeskValue(1));
    ab.emplace("b", VeskValue(2));
    VeskValueMap ba;
    ba.emplace("b", VeskValue(2));
    ba.emplace("a", VeskValue(1));
    EXPECT_EQ(VeskValue::map(ab), VeskValue::map(ba));
    VeskValueMap a_only;
    a_only.emplace("a", VeskValue(1));
    EXPECT_NE(VeskValue::map(a_only), VeskValue::map(ab));
    VeskValueMap a_null, b_null;
    a_null.emplace("a", VeskValue());
    b_null.emplace("b", VeskValue());
    EXPECT_NE(VeskValue::map(a_null), VeskValue::map(b_null));

    VeskValue nan_list = VeskValue::list({VeskValue(kNaN)});
    VeskValue copy = nan_list;
    EXPECT_EQ(nan_list, copy);  // one shared allocation
    EXPECT_NE(nan_list, VeskValue::list({VeskValue(kNaN)}));
    EXPECT_NE(VeskValue::list({VeskValue(1)}), VeskValue::list({VeskValue(1), VeskValue(2)}));
    EXPECT_EQ(VeskValue::list({VeskValue(1), VeskValue::string("x")}),
              VeskValue::list({VeskValue(1), VeskValue::string("x")}));
}

TEST(VeskValueEq, Containers) {
    VeskValue map_root = ContainerID::root("a", ContainerType::Map);
    VeskValue list_root = ContainerID::root("a", ContainerType::List);
    EXPECT_NE(map_root, list_root);
    EXPECT_EQ(map_root, VeskValue(ContainerID::root("a", ContainerType::Map)));
    EXPECT_EQ(VeskValue(ContainerID::normal(1, 2, ContainerType::unknown(9))),
              VeskValue(ContainerID::normal(1, 2, ContainerType::unknown(9))));
    EXPECT_NE(VeskValue(ContainerID::normal(1, 2, ContainerType::unknown(9))),
              VeskValue(ContainerID::normal(1, 2, ContainerType::unknown(10))));
}

TEST(VeskValueCopy, SharesThePayload) {
    VeskValue list = VeskValue::list({VeskValue(1), VeskValue(2)});
    VeskValue copy = list;
    EXPECT_EQ(list.as_list()->data.use_count(), 2u);
    EXPECT_EQ(list.as_list()->data.get(), copy.as_list()->data.get());
    auto cloned = vesk_value_slice_clone(*list.as_list()->data);
    ASSERT_EQ(cloned.size(), 2u);
    EXPECT_EQ(cloned[1], VeskValue(2));
}

TEST(VeskValueTake, MovesWhenUniqueCopiesWhenShared) {
    VeskValueList items{VeskValue(1), VeskValue::string("two"), VeskValue(3.0)};
    VeskListValue once{Rc<VeskValueList>::make(std::move(items))};
    const VeskValue* buffer = once.data->data();
    VeskValueList taken = vesk_list_value_take(std::move(once));
    EXPECT_EQ(taken.data(), buffer);
    EXPECT_EQ(taken.size(), 3u);

    VeskValue held = VeskValue::list({VeskValue(1), VeskValue(2)});
    VeskListValue twice = *held.as_list();
    const VeskValue* shared_buffer = held.as_list()->data->data();
    VeskValueList copy = vesk_list_value_take(std::move(twice));
    EXPECT_NE(copy.data(), shared_buffer);
    EXPECT_EQ(held.as_list()->data.use_count(), 1u);
    EXPECT_EQ(held, VeskValue::list({VeskValue(1), VeskValue(2)}));
    copy.push_back(VeskValue(9));
    EXPECT_EQ(held.as_list()->data->size(), 2u);

    VeskStringValue s{Rc<std::string>::make(std::string(100, 's'))};
    const char* chars = s.data->data();
    std::string text = vesk_string_value_take(std::move(s));
    EXPECT_EQ(text.data(), chars);
}

TEST(ContainerTypeDefaultValue, EachKnownKind) {
    EXPECT_EQ(container_type_default_value(ContainerType::Text), VeskValue::string(""));
    EXPECT_EQ(container_type_default_value(ContainerType::Map), VeskValue::map({}));
    EXPECT_EQ(container_type_default_value(ContainerType::List), VeskValue::list({}));
    EXPECT_EQ(container_type_default_value(ContainerType::MovableList), VeskValue::list({}));
    EXPECT_EQ(container_type_default_value(ContainerType::Tree), VeskValue::list({}));
    VeskValue counter = container_type_default_value(ContainerType::Counter);
    ASSERT_NE(counter.as_double(), nullptr);
    EXPECT_EQ(*counter.as_double(), 0.0);
    EXPECT_THROW(container_type_default_value(ContainerType::unknown(6)), FatalError);
}

TEST(VeskValueDebug, MapsPrintInKeyByteOrder) {
    VeskValueMap m;
    m.emplace("b", VeskValue::list({VeskValue(), VeskValue(true), VeskValue(1.5), VeskValue(2.0)}));
    m.emplace("a", VeskValue::binary({1, 255}));
    m.emplace("c\n", VeskValue(ContainerID::root("r", ContainerType::Map)));
    EXPECT_EQ(debug_string(VeskValue::map(std::move(m))),
              "Map({\"a\": Binary([1, 255]), \"b\": List([Null, Bool(true), Double(1.5), Double(2.0)]), "
              "\"c\\n\": Container(Root(\"r\" Map))})");
    EXPECT_EQ(debug_string(VeskValue(kNaN)), "Double(NaN)");
    EXPECT_EQ(debug_string(VeskValue(std::int64_t{-3})), "I64(-3)");
    EXPECT_EQ(debug_string(VeskValue::string("q\"")), "String(\"q\\\"\")");
}

}  // namespace
}  // namespace vesk
