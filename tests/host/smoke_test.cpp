/*
 * Checks that the message builder's packet header fills exactly 128 bytes.
 */
#include <gtest/gtest.h>
#include "support/message_builder.h"
TEST(Builder, PacketHeaderIsOneBlock) { EXPECT_EQ(testing_support::packetHeaderBlock().size(), 128u); }
