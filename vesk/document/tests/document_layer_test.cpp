// Stands for the document layer until its first code arrives: the layer's test executable
// builds and links the layers below it alone.
#include <gtest/gtest.h>

#include "vesk/primitives/id.hpp"

TEST(DocumentLayer, LinksTheLayersBelow) { EXPECT_EQ(vesk::to_string(vesk::ID{12, 7}), "7@12"); }
