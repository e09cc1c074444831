/*
 * Checks the call records, names and helpers of the signaling protocol at their limits. Records
 * are turned into raw bytes, changed, and read back, since the reader must refuse bytes whose
 * counts or lengths would lead outside a record. The text, name and number helpers are tried at
 * the last valid value and just past it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/call_status.h"
#include "protocol/helpers.h"
#include "protocol/signaling.h"

namespace {

using testing::ElementsAre;

// Runs its tests once for each type in the list below; a new record type is covered once it is
// added there.
template <typename Record>
class EveryRecord : public testing::Test {};
using Records = testing::Types<tl_call_msg_offer, tl_call_msg_offer_receipt, tl_call_msg_accept,
                               tl_call_msg_preaccept, tl_call_msg_reject, tl_call_msg_terminate,
                               tl_call_msg_transport, tl_call_msg_relay_info,
                               tl_call_msg_relay_latency, tl_call_msg_relay_election>;
TYPED_TEST_SUITE(EveryRecord, Records);

TYPED_TEST(EveryRecord, IsReadOnlyWhenWhole) {
    const auto record = tl_call_make_msg<TypeParam>("call", "peer");
    std::vector<uint8_t> bytes(bytes_of(record).begin(), bytes_of(record).end());
    // A byte too many is ignored, while a byte too few makes the read fail.
    bytes.push_back(0xFF);

    const auto read = tl_call_read_msg<TypeParam>(bytes);
    ASSERT_TRUE(read);
    EXPECT_THAT(bytes_of(*read), testing::ElementsAreArray(bytes_of(record)));
    EXPECT_TRUE(tl_call_read_msg<TypeParam>(bytes_of(record)));
    EXPECT_FALSE(tl_call_read_msg<TypeParam>(bytes_of(record).first(sizeof record - 1)));
}

// Whether a zeroed record is still read with these bytes put in at their offsets.
template <typename Record>
bool is_read_with(std::initializer_list<std::pair<size_t, uint8_t>> changes) {
    std::array<uint8_t, sizeof(Record)> bytes{};
    // The offsets are written out, so a change of a record's layout shows up too; at() throws if
    // one lies outside the record.
    for (const auto& [offset, value] : changes) bytes.at(offset) = value;
    return tl_call_read_msg<Record>(bytes).has_value();
}

TEST(Records, AListCountsAtMostEight) {
    // 8 is the capacity, 9 the first count past it and 255 the largest that a byte holds.
    for (const uint8_t count : {8, 9, 255}) {
        const bool fits = count == 8;
        EXPECT_EQ(is_read_with<tl_call_msg_offer>({{397, count}}), fits);
        EXPECT_EQ(is_read_with<tl_call_msg_offer>({{454, count}}), fits);
        EXPECT_EQ(is_read_with<tl_call_msg_accept>({{397, count}}), fits);
        EXPECT_EQ(is_read_with<tl_call_msg_transport>({{97, count}}), fits);
        EXPECT_EQ(is_read_with<tl_call_msg_relay_info>({{101, count}}), fits);
        EXPECT_EQ(is_read_with<tl_call_msg_relay_latency>({{97, count}}), fits);
    }

    tl_call_msg_relay_info info{};
    // Adding fails once the list is full, which ends the loop. The length is 1 because a counted
    // token may not be empty.
    while (info.tokens.add({.length = 1})) {
    }
    EXPECT_EQ(info.tokens.count, 8);
    EXPECT_TRUE(tl_call_read_msg<tl_call_msg_relay_info>(bytes_of(info)));
    info.tokens.count = 9;
    EXPECT_FALSE(tl_call_read_msg<tl_call_msg_relay_info>(bytes_of(info)));
}

TEST(Records, EveryCountedTokenHasOneTo128Bytes) {
    for (const int32_t length : {INT32_MIN, -1, 0, 1, 128, 129, INT32_MAX}) {
        tl_call_msg_offer offer{};
        // A valid token comes first, so the test fails if the reader checks no more than the first
        // one.
        offer.tokens.add({.length = 16});
        offer.tokens.add({.length = length});
        EXPECT_EQ(tl_call_read_msg<tl_call_msg_offer>(bytes_of(offer)).has_value(),
                  length == 1 || length == 128)
            << length;
    }
}

TEST(Records, TextStaysInsideItsField) {
    auto record = tl_call_make_msg<tl_call_msg_reject>(std::string(40, 'c'), std::string(70, 'p'));
    EXPECT_EQ(text_of(record.hdr.call_id), std::string(32, 'c'));
    EXPECT_EQ(text_of(record.hdr.peer_jid), std::string(63, 'p'));

    // With no zero byte in the field, the text must end where the field does.
    record.reason.fill('r');
    EXPECT_EQ(text_of(record.reason).size(), 128U);
    // The rest of the field is cleared, 128 - 4 = 124 zeros, so nothing of the longer old text
    // stays in the record.
    set_text(record.reason, "busy");
    EXPECT_EQ(std::count(record.reason.begin(), record.reason.end(), '\0'), 124);
}

TEST(Names, EndWhereTheirCodesDo) {
    EXPECT_STREQ(tl_call_msg_type_name(12), "MESSAGE:  Preaccept");
    EXPECT_EQ(tl_call_msg_type_name(13), nullptr);
    EXPECT_EQ(tl_call_msg_type_name(-1), nullptr);

    std::array<char, 10> buffer;
    // The text fills all ten bytes and leaves no room for a closing zero, so the returned length
    // is what ends it.
    EXPECT_EQ(tl_call_strerror(670007, buffer), "ERROR: Cal");
    EXPECT_EQ(tl_call_strerror(670016, buffer), "ERROR: No ");
    EXPECT_EQ(tl_call_strerror(670017, buffer), "");
    // An unknown code also clears what the call before had written.
    EXPECT_THAT(buffer, testing::Each('\0'));
}

TEST(IncrementBe, CarriesAndReportsTheWrap) {
    std::array<uint8_t, 2> number{0x00, 0xFF};
    EXPECT_EQ(tl_call_increment_be(number), PJ_SUCCESS);
    EXPECT_THAT(number, ElementsAre(1, 0));

    number = {0xFF, 0xFF};
    EXPECT_EQ(tl_call_increment_be(number), PJ_EUNKNOWN);
    // The wrap is reported, but the number has still been changed to zero.
    EXPECT_THAT(number, ElementsAre(0, 0));
    EXPECT_EQ(tl_call_increment_be({}), PJ_EINVAL);
}

}  // namespace
