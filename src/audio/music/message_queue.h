#pragma once
// A time-ordered queue of messages: a binary min-heap by (time, type), so
// that at one tick a tempo change leaves before a chord change and a chord
// change before a command. Nodes come from a free list that grows in blocks
// of 100 and never shrinks: once a performance has warmed up, queueing
// allocates nothing. The queue owns one reference of each queued message's
// segment, style or band.
#include <cstdint>

#include "audio/music/common.h"
#include "audio/music/message.h"

enum DmQueueMode : std::uint32_t {
    DmQueue_KEEP = 0,  // a queued message of the type within 9 ticks stays; nothing is added
    DmQueue_REPLACE = 1,  // such a message takes the new contents and time
    DmQueue_ADD = 2,  // always added
};

struct DmMessageQueueNode {
    DmMessage message;
    DmMessageQueueNode* next_free;
};

struct DmMessageQueueBlock;

struct DmMessageQueue {
    DmMessageQueueNode** heap;  // the heap's order: heap[0] leaves first
    std::uint64_t length;
    std::uint64_t capacity;
    DmMessageQueueNode* free_nodes;
    DmMessageQueueBlock* blocks;  // every block of nodes, for freeing
};

DmResult DmMessageQueue_init(DmMessageQueue* queue);
// Releases what the queued messages own and frees every node.
void DmMessageQueue_free(DmMessageQueue* queue);
// Queues a copy of the message at `time` (see DmQueueMode). 0, 1 for a null
// argument, 3 when no node can be had.
DmResult DmMessageQueue_add(DmMessageQueue* queue, const DmMessage* message, std::uint32_t time, DmQueueMode mode);
// Copies the first message (with its own references) without removing it;
// false when the queue is empty.
bool DmMessageQueue_get(const DmMessageQueue* queue, DmMessage* message);
// The first message in place, or null; it stays queued.
const DmMessage* DmMessageQueue_peek(const DmMessageQueue* queue);
// Removes the first message.
void DmMessageQueue_pop(DmMessageQueue* queue);
void DmMessageQueue_clear(DmMessageQueue* queue);
// Removes every message except the note-offs, so sounding notes still end.
void DmMessageQueue_keepNoteOffs(DmMessageQueue* queue);
