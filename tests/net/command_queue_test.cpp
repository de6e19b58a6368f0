// The user thread's commands to the network thread: looking at the next command while the
// current one runs leaves the order, and which slots go with which command, as they were queued.

#include <gtest/gtest.h>

#include <vector>

#include "net/peer/CommandQueue.h"

using namespace velt;

namespace {

OwnedPayload Byte(uint8_t b) { return OwnedPayload::CopyOf(&b, 8); }

}  // namespace

TEST(CommandQueue, PeekingAheadKeepsTheOrderAndEachCommandsSlots) {
    NetworkWakeup wakeup;
    CommandQueue queue(wakeup);
    const PlayerID a{0x0100007Fu, 1000}, b{0x0100007Fu, 1001};
    queue.Send(a, Byte(1), Delivery{}, 0);
    const SlotRef slots[] = {{3, 7}, {4, 8}};
    queue.SendToSlots(slots, Byte(2), Delivery{});
    queue.Send(b, Byte(3), Delivery{}, 0);

    std::vector<uint8_t> order;
    std::vector<uint16_t> slotsSeen;
    while (QueuedCommand* command = queue.Next()) {
        const QueuedCommand* next = queue.PeekNext();
        if (command->payload.Data()[0] == 1) {
            ASSERT_NE(next, nullptr);
            EXPECT_EQ(next->kind, CommandHeader::Kind::SendToSlots);
        }
        if (command->payload.Data()[0] == 3) {
            EXPECT_EQ(next, nullptr);
        }
        order.push_back(command->payload.Data()[0]);
        queue.TakeSlots([&](const SlotRef& slot) { slotsSeen.push_back(slot.index); });
        queue.Finish();
        // A peeked command is still waiting.
        EXPECT_EQ(queue.HasWaiting(), order.size() < 3);
    }
    EXPECT_EQ(order, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(slotsSeen, (std::vector<uint16_t>{3, 4}));

    // Peeked and then cleared: nothing is left behind.
    queue.Send(a, Byte(4), Delivery{}, 0);
    queue.Send(b, Byte(5), Delivery{}, 0);
    ASSERT_NE(queue.Next(), nullptr);
    ASSERT_NE(queue.PeekNext(), nullptr);
    queue.Finish();
    queue.Clear();
    EXPECT_FALSE(queue.HasWaiting());
    EXPECT_EQ(queue.Next(), nullptr);
}
