/*
 * Checks the order in which the message queue gives up its messages, its add modes, the note-off
 * filter, the references it holds on bands and a failed growth. Messages leave by time and, at the
 * same tick, by ascending type value. Most tests fill a queue, drain it through peek and pop, and
 * compare the (time, type) pairs.
 */
#include "audio/music/message_queue.h"

#include <gtest/gtest.h>

#include <vector>

#include "audio/music/band.h"
#include "music_test_support.h"

namespace music_test {
namespace {

// Holds the queue by value and frees it at scope end; copying is deleted because two copies would
// free the same storage.
struct Queue {
    Queue() { EXPECT_EQ(DmMessageQueue_init(&queue), DmResult_SUCCESS); }
    ~Queue() { DmMessageQueue_free(&queue); }
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    // Everything but type and key stays zero, so a note added this way has `on` = 0. The time goes
    // in as an argument, not through the message.
    void add(DmMessageType type, std::uint32_t time, DmQueueMode mode = DmQueue_ADD, std::uint8_t key = 0) {
        DmMessage m{};
        m.type = type;
        m.note.key = key;
        EXPECT_EQ(DmMessageQueue_add(&queue, &m, time, mode), DmResult_SUCCESS);
    }
    // (time, type) of every message in the order they leave.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> drain() {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
        while (const DmMessage* m = DmMessageQueue_peek(&queue)) {
            // Time and type are copied out before the pop, since `m` points to a message the queue
            // still owns.
            out.emplace_back(m->time, m->type);
            DmMessageQueue_pop(&queue);
        }
        return out;
    }
    DmMessageQueue queue;
};

// The three messages at tick 768 go in in the reverse of the order they must leave; the note at 10
// shows that time outranks type.
TEST(MusicQueue, TempoBeforeChordBeforeCommandAtOneTick) {
    Queue q;
    q.add(DmMessage_COMMAND, 768);
    q.add(DmMessage_CHORD, 768);
    q.add(DmMessage_NOTE, 10);
    q.add(DmMessage_TEMPO, 768);
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected{
        {10, DmMessage_NOTE}, {768, DmMessage_TEMPO}, {768, DmMessage_CHORD}, {768, DmMessage_COMMAND}};
    EXPECT_EQ(q.drain(), expected);
}

TEST(MusicQueue, LeavesInTimeOrderWhateverTheInsertionOrder) {
    Queue q;
    // Enough to grow the heap and the node blocks past their first hundred.
    std::uint32_t x = 12345;
    // The fixed seed repeats the same sequence on each run: types 0 to 8 and times 0 to 4999, with
    // the unsigned multiplication wrapping by definition.
    for (int i = 0; i < 450; ++i) {
        x = x * 1103515245u + 12345u;
        q.add(DmMessageType((x >> 8) % 9), (x >> 16) % 5000);
    }
    const auto order = q.drain();
    ASSERT_EQ(order.size(), 450u);
    // Pairs compare by time and then by type, so this checks the order within a tick too.
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
}

TEST(MusicQueue, KeepAndReplaceLookNineTicksAround) {
    Queue q;
    q.add(DmMessage_TEMPO, 100);
    q.add(DmMessage_TEMPO, 109, DmQueue_KEEP);  // within 9: kept as it was
    // 100 - 91 = 9, so the limit is inclusive on the early side as well.
    q.add(DmMessage_TEMPO, 91, DmQueue_KEEP);
    EXPECT_EQ(q.queue.length, 1u);
    q.add(DmMessage_TEMPO, 110, DmQueue_KEEP);  // 10 away: added
    EXPECT_EQ(q.queue.length, 2u);
    q.add(DmMessage_COMMAND, 5);
    // 95 is 5 ticks from the tempo at 100 but 15 from the one at 110, so only the first is in
    // reach.
    q.add(DmMessage_TEMPO, 95, DmQueue_REPLACE);  // takes the place of the tempo at 100
    // The command at 5 is just 2 ticks away but of another type, so it does not count.
    q.add(DmMessage_TEMPO, 3, DmQueue_REPLACE);  // none within 9: added
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected{
        {3, DmMessage_TEMPO}, {5, DmMessage_COMMAND}, {95, DmMessage_TEMPO}, {110, DmMessage_TEMPO}};
    EXPECT_EQ(q.drain(), expected);
}

TEST(MusicQueue, ReplaceTakesTheNewContentsInPlaceOfTheOld) {
    Queue q;
    DmMessage m{};
    m.type = DmMessage_TEMPO;
    m.tempo_change.tempo = 90;
    ASSERT_EQ(DmMessageQueue_add(&q.queue, &m, 50, DmQueue_ADD), DmResult_SUCCESS);
    // The note lies between the tempo's old time 50 and its new time 45, so the replacement must
    // also be sorted again, not just overwritten.
    q.add(DmMessage_NOTE, 48);
    m.tempo_change.tempo = 140;
    ASSERT_EQ(DmMessageQueue_add(&q.queue, &m, 45, DmQueue_REPLACE), DmResult_SUCCESS);
    ASSERT_EQ(q.queue.length, 2u);
    const DmMessage* first = DmMessageQueue_peek(&q.queue);
    EXPECT_EQ(first->type, DmMessage_TEMPO);  // moved before the note
    EXPECT_EQ(first->time, 45u);
    EXPECT_EQ(first->tempo_change.tempo, 140);
}

TEST(MusicQueue, KeepNoteOffsDropsEverythingElse) {
    Queue q;
    DmMessage off{};
    off.type = DmMessage_NOTE;
    // Added out of order, so the filter must leave the survivors in a state that still drains as
    // 10, 30, 40.
    for (std::uint32_t t : {40u, 10u, 30u}) ASSERT_EQ(DmMessageQueue_add(&q.queue, &off, t, DmQueue_ADD), DmResult_SUCCESS);
    DmMessage on = off;
    on.note.on = 1;
    ASSERT_EQ(DmMessageQueue_add(&q.queue, &on, 20, DmQueue_ADD), DmResult_SUCCESS);
    q.add(DmMessage_COMMAND, 5);
    DmMessageQueue_keepNoteOffs(&q.queue);
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected{{10, 0}, {30, 0}, {40, 0}};
    EXPECT_EQ(q.drain(), expected);
}

TEST(MusicQueue, OwnsAReferenceOfEachQueuedBand) {
    DmBand* band = nullptr;
    ASSERT_EQ(DmBand_create(&band), DmResult_SUCCESS);
    {
        Queue q;
        DmMessage m{};
        m.type = DmMessage_BAND;
        m.band_change.band = band;
        ASSERT_EQ(DmMessageQueue_add(&q.queue, &m, 0, DmQueue_ADD), DmResult_SUCCESS);
        ASSERT_EQ(DmMessageQueue_add(&q.queue, &m, 100, DmQueue_ADD), DmResult_SUCCESS);
        // One reference from the test and one for each of the two queued messages.
        EXPECT_EQ(band->references.count, 3u);
        DmMessage copy;
        // get leaves the message queued and gives the copy its own reference, making 4. Freeing
        // the copy brings it to 3, and the pop to 2.
        ASSERT_TRUE(DmMessageQueue_get(&q.queue, &copy));
        EXPECT_EQ(band->references.count, 4u);
        DmMessage_free(&copy);
        DmMessageQueue_pop(&q.queue);
        EXPECT_EQ(band->references.count, 2u);
    }  // freeing the queue releases the rest
    EXPECT_EQ(band->references.count, 1u);
    DmBand_release(band);
}

TEST(MusicQueue, GrowthFailureLeavesTheQueueAsItWas) {
    Queue q;
    // One hundred messages use up the initial capacity, so the next add has to allocate.
    for (int i = 0; i < 100; ++i) q.add(DmMessage_NOTE, std::uint32_t(i));
    const FailingAllocations failing(0);
    DmMessage m{};
    EXPECT_EQ(DmMessageQueue_add(&q.queue, &m, 7, DmQueue_ADD), DmResult_MEMORY_EXHAUSTED);
    EXPECT_EQ(q.queue.length, 100u);
}

}  // namespace
}  // namespace music_test
